// Where a long run stands: what the progress bar and the --progress blocks are drawn from.
#pragma once

#include <cstdint>
#include <optional>

namespace vorlan::tools {

struct ProgressSample {
    int64_t done = 0;                          // frames done
    int64_t total = 0;                         // frames in all; 0 or less when unknown
    double seconds = 0;                        // wall time since the run began
    std::optional<int64_t> mediaMilliseconds;  // the media time reached, when the work has one

    // Whole percent done, 0 to 100; nothing when the total is unknown.
    std::optional<int> percent() const {
        if (total <= 0) return std::nullopt;
        if (done >= total) return 100;
        return done <= 0 ? 0 : static_cast<int>(done * 100 / total);
    }
    // Frames per second so far; 0 before any time has passed.
    double fps() const { return seconds > 0 && done > 0 ? static_cast<double>(done) / seconds : 0; }
    // Seconds still to go at the rate so far; nothing when that cannot be told yet.
    std::optional<double> remainingSeconds() const {
        if (total <= 0) return std::nullopt;
        if (done >= total) return 0.0;
        if (fps() <= 0) return std::nullopt;
        return static_cast<double>(total - done) / fps();
    }
};

}  // namespace vorlan::tools
