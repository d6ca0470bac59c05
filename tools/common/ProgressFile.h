// Machine-readable progress for scripts and front ends, in the blocks ffmpeg's -progress writes:
// key=value lines, each block ending in "progress=continue", the last one in "progress=end".
//   frame=120            frames done
//   total_frames=300     frames in all (0 when unknown)
//   fps=29.97            frames per second so far
//   percent=40.0         share done (only when the total is known)
//   out_time_us=4000000  media time reached, in microseconds (only when the work has one)
//   out_time_ms=4000     the same in milliseconds (ffmpeg writes microseconds under this name)
//   out_time=00:00:04.000000
//   progress=continue
// Each block is flushed as soon as it is written.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/common/ProgressSample.h"

namespace vorlan::tools {

class ProgressFile {
public:
    // "-" is standard output.
    static constexpr const char* StandardOutput = "-";

    ProgressFile() = default;
    ~ProgressFile();
    ProgressFile(const ProgressFile&) = delete;
    ProgressFile& operator=(const ProgressFile&) = delete;

    // Opens (creates or empties) `path`; the reason it cannot, or nothing.
    std::optional<std::string> open(const std::string& path);
    bool isOpen() const { return _file != nullptr; }
    // Writes one block; `end` marks the last one.
    void write(const ProgressSample& sample, bool end);

    static std::string block(const ProgressSample& sample, bool end);

private:
    std::FILE* _file = nullptr;
    bool _owned = false;
};

}  // namespace vorlan::tools
