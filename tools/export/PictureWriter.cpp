/*
 * Turns a group of encoded H.264 frames into one PNG file. Each frame goes through FFmpeg's H.264
 * decoder, and the last picture that comes out is kept. That picture is converted to RGB24 with
 * swscale, encoded by FFmpeg's PNG encoder and written to disk. write runs decode and then
 * writePng, which share only the decoded picture; the first step that fails ends the call with the
 * input or output path.
 */
#include "tools/export/PictureWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlan::tools {

std::optional<ExportFailure> PictureWriter::write(const std::vector<ExportedFrame>& group,
                                                  const std::string& input, const std::string& output) {
    FrameHandle picture;
    // decode returns no failure only when a picture was kept, so writePng never sees a null
    // picture.
    if (std::optional<ExportFailure> failure = decode(group, input, picture)) return failure;
    return writePng(*picture, output);
}

std::optional<ExportFailure> PictureWriter::decode(const std::vector<ExportedFrame>& group,
                                                   const std::string& input, FrameHandle& picture) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return ExportFailure{input, "no H.264 decoder"};
    CodecContextHandle decoder(avcodec_alloc_context3(codec));
    PacketHandle packet(av_packet_alloc());
    FrameHandle frame(av_frame_alloc());
    if (!decoder || !packet || !frame || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return ExportFailure{input, "the H.264 decoder cannot be opened"};
    }
    // Takes every picture the decoder has ready. Each one replaces the kept picture, so afterwards
    // picture holds the latest, and frame is unreferenced so the next receive can reuse it.
    auto receive = [&]() {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            picture.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    for (const ExportedFrame& encoded : group) {
        // The packet buffer is sized to the encoded frame and filled by copy; av_packet_unref
        // below releases it whether or not the send succeeded.
        if (av_new_packet(packet.get(), static_cast<int>(encoded.data.size())) < 0) {
            return ExportFailure{input, "out of memory"};
        }
        std::copy(encoded.data.begin(), encoded.data.end(), packet->data);
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        // EAGAIN means the decoder wants its output read first, so it is not a failure; receive()
        // then takes out what is ready.
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            return ExportFailure{input, "a frame cannot be decoded: " + ffmpegError(sent)};
        }
        receive();
    }
    // Drained, so that a decoder that holds pictures back hands out the last one too.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    // An empty group, or one from which the decoder yields no picture, ends here.
    if (!picture) return ExportFailure{input, "the frame cannot be decoded"};
    return std::nullopt;
}

std::optional<ExportFailure> PictureWriter::writePng(const AVFrame& picture, const std::string& output) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) return ExportFailure{output, "no PNG encoder"};
    CodecContextHandle encoder(avcodec_alloc_context3(codec));
    FrameHandle rgb(av_frame_alloc());
    PacketHandle packet(av_packet_alloc());
    if (!encoder || !rgb || !packet) return ExportFailure{output, "out of memory"};
    // The PNG keeps the decoded picture's size; only the pixel format changes.
    encoder->width = picture.width;
    encoder->height = picture.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    encoder->time_base = AVRational{1, 25};
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return ExportFailure{output, "the PNG encoder cannot be opened"};
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = picture.width;
    rgb->height = picture.height;
    if (av_frame_get_buffer(rgb.get(), 0) < 0) return ExportFailure{output, "out of memory"};
    std::unique_ptr<SwsContext, SwsFree> scaler(sws_getContext(
        picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), picture.width,
        picture.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler) return ExportFailure{output, "the picture cannot be converted to RGB"};
    sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, rgb->data, rgb->linesize);
    // The null frame flushes the encoder, so the loop below can receive every packet of the
    // picture.
    if (avcodec_send_frame(encoder.get(), rgb.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0) {
        return ExportFailure{output, "the picture cannot be encoded"};
    }
    std::vector<uint8_t> bytes;
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    if (bytes.empty()) return ExportFailure{output, "the picture cannot be encoded"};
    FILE* out = std::fopen(output.c_str(), "wb");
    if (out == nullptr)
        return ExportFailure{output, std::string("cannot be written: ") + std::strerror(errno)};
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // errno is saved right after fwrite, because fclose may overwrite it.
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        const int error = !written ? writeError : errno;
        // A partly written file is removed, so a failed write leaves no broken PNG behind.
        std::remove(output.c_str());
        return ExportFailure{output, std::string("cannot be written: ") + std::strerror(error)};
    }
    return std::nullopt;
}

}  // namespace vorlan::tools
