// Remuxes encoded H.264 frames into a video file without re-encoding them. The output's
// extension picks the container; the header is written with the first frame, whose parameter
// sets become the codec setup, and each frame waits for the next so that its duration is known.
//
// Owns the FFmpeg objects and the output file: a file that was not finished is removed when the
// writer is discarded or destroyed. Used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/export/ExportFailure.h"
#include "tools/export/FFmpegHandles.h"
#include "tools/export/FrameSource.h"

namespace vorlan::tools {

class VideoWriter {
public:
    // The lower-case extension of `path` without its dot; empty when it has none.
    static std::string extensionOf(const std::string& path);
    // Whether a file of that extension can be written.
    static bool supports(const std::string& extension);

    explicit VideoWriter(const std::string& path);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Creates the output file.
    std::optional<ExportFailure> open();
    // Frames go out at their times; a time that does not rise after the one before is moved on by
    // 1 ms, since containers need rising times.
    std::optional<ExportFailure> write(const ExportedFrame& frame);
    // Writes the last frame and the container's index. A file without frames is a failure.
    std::optional<ExportFailure> finish();
    void discard();

private:
    std::optional<ExportFailure> start(const ExportedFrame& first);
    std::optional<ExportFailure> writeHeld(int64_t duration);
    bool isMovFamily() const;

    std::string _path;
    const char* _muxer;
    std::unique_ptr<AVFormatContext, FormatContextFree> _context;
    PacketHandle _held;
    int64_t _heldTime = 0;
    int64_t _lastDuration = 0;
    bool _created = false;
    bool _started = false;
};

}  // namespace vorlan::tools
