// Owners of FFmpeg objects (std::unique_ptr with the matching free function) and FFmpeg's text
// for an error code.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace vorlan::tools {

// Closes the I/O context first, unless the output format has AVFMT_NOFILE, and then frees the
// context; a null context does nothing. It reads context->oformat whenever pb is set, so it fits
// contexts with an output format.
struct FormatContextFree {
    void operator()(AVFormatContext* context) const {
        if (context == nullptr) return;
        if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    // The av_*_free functions take the pointer's address and set it to null; here that nulls only
    // the local copy.
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;

inline std::string ffmpegError(int code) {
    // The buffer has FFmpeg's maximum error text size and starts zeroed; av_strerror writes the
    // message for `code` into it.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}  // namespace vorlan::tools
