/*
 * Writes progress as key=value text blocks. open() binds the object to a new file or to stdout.
 * write() appends block()'s text for one sample and flushes it. The destructor closes only a file
 * that open() created itself. block() is static and touches no file, so the text can be built and
 * checked on its own.
 */
#include "tools/common/ProgressFile.h"

#include <cerrno>
#include <cstring>

namespace vorlan::tools {
namespace {

std::string timeText(int64_t milliseconds) {
    // 4000 ms gives "00:00:04.000000"; the six-digit fraction is milliseconds times 1000, so its
    // last three digits are zero.
    const int64_t whole = milliseconds / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60),
                  static_cast<long long>(milliseconds % 1000 * 1000));
    return text;
}

}  // namespace

ProgressFile::~ProgressFile() {
    if (_owned && _file != nullptr) std::fclose(_file);
}

std::optional<std::string> ProgressFile::open(const std::string& path) {
    // stdout is marked not owned, so the destructor and later opens never close it.
    if (path == StandardOutput) {
        _file = stdout;
        _owned = false;
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "w");
    // On failure the stream held before stays in place, and the reason is strerror's text for
    // errno.
    if (file == nullptr) return std::string(std::strerror(errno));
    // The old stream is closed only once the new one is open.
    if (_owned && _file != nullptr) std::fclose(_file);
    _file = file;
    _owned = true;
    return std::nullopt;
}

void ProgressFile::write(const ProgressSample& sample, bool end) {
    // Before a successful open(), writing does nothing.
    if (_file == nullptr) return;
    std::fputs(block(sample, end).c_str(), _file);
    // Each block is flushed at once, so a reader following the file sees it whole without waiting
    // for the buffer.
    std::fflush(_file);
}

std::string ProgressFile::block(const ProgressSample& sample, bool end) {
    char line[128];
    std::string out;
    // Negative counts are written as 0.
    out += "frame=" + std::to_string(sample.done < 0 ? 0 : sample.done) + "\n";
    out += "total_frames=" + std::to_string(sample.total < 0 ? 0 : sample.total) + "\n";
    std::snprintf(line, sizeof line, "fps=%.2f\n", sample.fps());
    out += line;
    if (sample.total > 0) {
        // Clamped to 100 once done reaches or passes the total; 120 of 300 gives "percent=40.0".
        const double share = sample.done >= sample.total
                                 ? 100.0
                                 : 100.0 * static_cast<double>(sample.done < 0 ? 0 : sample.done) /
                                       static_cast<double>(sample.total);
        std::snprintf(line, sizeof line, "percent=%.1f\n", share);
        out += line;
    }
    if (sample.mediaMilliseconds) {
        const int64_t milliseconds = *sample.mediaMilliseconds < 0 ? 0 : *sample.mediaMilliseconds;
        // 4000 ms gives out_time_us=4000000 and out_time_ms=4000; negative media times are written
        // as 0.
        out += "out_time_us=" + std::to_string(milliseconds * 1000) + "\n";
        out += "out_time_ms=" + std::to_string(milliseconds) + "\n";
        out += "out_time=" + timeText(milliseconds) + "\n";
    }
    out += end ? "progress=end\n" : "progress=continue\n";
    return out;
}

}  // namespace vorlan::tools
