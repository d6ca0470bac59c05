// FFmpeg's own diagnostics on a tool's stderr, each line prefixed "ffmpeg: " and filtered by the
// tool's --loglevel, so that they stand apart from the engine's lines and the tool's own. While an
// FFmpegLog lives it is FFmpeg's log callback; FFmpeg's default comes back when it goes. One at a
// time per process: FFmpeg has one callback.
#pragma once

#include <unistd.h>

#include "tools/common/Verbosity.h"

namespace vorlan::tools {

class FFmpegLog {
public:
    static constexpr const char* Prefix = "ffmpeg: ";

    explicit FFmpegLog(Verbosity::Level level, int descriptor = STDERR_FILENO);
    ~FFmpegLog();
    FFmpegLog(const FFmpegLog&) = delete;
    FFmpegLog& operator=(const FFmpegLog&) = delete;

    // FFmpeg's level (AV_LOG_*) that shows what `level` shows.
    static int ffmpegLevel(Verbosity::Level level);
};

}  // namespace vorlan::tools
