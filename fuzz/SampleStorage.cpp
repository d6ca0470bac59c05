/*
 * Builds storage files through the real engine for the fuzz targets and moves whole files to and
 * from byte vectors. Each builder creates the file, sizes a FileStorage to DeviceSize, opens it
 * and formats it before any write, and closes it with flushing at the end.
 */
#include "fuzz/SampleStorage.h"

#include <fstream>
#include <iterator>

#include "foundation/DateTime.h"
#include "vorlan/File.h"
#include "vorlan/FileStorage.h"
#include "vorlan/Recorder.h"
#include "vorlan/records/EventElement.h"
#include "vorlan/records/MediaElement.h"
#include "vorlan/records/MediaType.h"

namespace vorlan::fuzzing {

namespace {

// Both builders share these parameters, so every seed has the same small page size and recorder
// type.
FormatParameters parameters() {
    FormatParameters parameters;
    parameters.pageSize = SampleStorage::PageSize;
    parameters.recorderType = RecorderType::Backup;
    parameters.description = "fuzz seed";
    return parameters;
}

}  // namespace

void SampleStorage::formatEmpty(const std::string& path) {
    File::create(path, 1);
    FileStorage storage;
    // The size is set before open. It covers a leading 4096 bytes before page 1 plus 40 pages of
    // 4096, 167936 bytes in all.
    storage.setSize(DeviceSize);
    storage.open(path);
    storage.format(parameters());
    storage.close(true);
}

bool SampleStorage::record(const std::string& path, uint32_t frames, uint32_t events) {
    File::create(path, 1);
    FileStorage storage;
    storage.setSize(DeviceSize);
    storage.open(path);
    storage.format(parameters());
    storage.writeInfo("source", "fuzz seed", false);

    bool tookAll = true;
    Recorder recorder;
    recorder.start(&storage, 0, true);
    const DateTime start(2026, 1, 1, 10, 0, 0);
    std::vector<uint8_t> payload(1200);
    // The byte pattern is fixed (i * 7, wrapped to a byte), so seeds come out the same on every
    // run. Every frame points at this same buffer.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t k = 0; k < frames; ++k) {
        MediaElement frame;
        frame.setMediaType(MediaType::Video);
        // There are five frames per key group, numbered 0 to 4, and one second per group. Frame 12
        // is group 2, sequence 2, stamped 10:00:02.
        frame.setKeyGroup(k / 5);
        frame.setSequence(static_cast<uint16_t>(k % 5));
        frame.setMask(BitMask32(1));
        frame.setDateTime(start.addSeconds(static_cast<int32_t>(k / 5)));
        frame.setWidth(704);
        frame.setHeight(480);
        // Sizes cycle through 100 to 1099. Frame 0 is 100 bytes, frame 1 is 231, and frame 8 is
        // 100 + 1048 % 1000 = 148.
        frame.setDataSize(100 + (k * 131) % 1000);
        frame.setExtraSize(28);
        frame.setData(payload.data());
        // The first refused frame ends recording and marks the result false. Later frames are not
        // tried.
        if (!recorder.frameArrived(frame, Recorder::ModeContinuous, 0)) {
            tookAll = false;
            break;
        }
    }
    // The recorder is stopped and reset before the events, which go straight to the storage.
    recorder.stop();
    recorder.reset();
    for (uint32_t k = 0; k < events; ++k) {
        EventElement event;
        event.setEventType(static_cast<uint8_t>(1 + k % 3));
        event.setEventID(static_cast<uint8_t>(k));
        event.setMask(BitMask32(1));
        // Event k is stamped k seconds after the start, with event types cycling 1, 2, 3.
        event.setDateTime(start.addSeconds(static_cast<int32_t>(k)));
        storage.writeEvent(event, false);
    }
    // The close runs even after a refused frame. The result is true only when the close succeeded
    // and no frame was refused.
    return storage.close(true) && tookAll;
}

std::vector<uint8_t> SampleStorage::contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file. A file that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SampleStorage::store(const std::string& path, const uint8_t* data, size_t size) {
    // Truncates any existing file, so the file afterwards holds exactly `size` bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace vorlan::fuzzing
