/*
 * Builds the one-line terminal progress display from a ProgressSample. text() collects the pieces
 * that follow the bar, most wanted first, and drops them from the end until a bar of at least
 * SmallestBar cells fits in the width; if none fits it falls back to the bare percent or frame
 * count. clock() formats the time still to go. terminalWidth() picks the width to fit: the
 * terminal itself, then $COLUMNS, then 80.
 */
#include "tools/common/ProgressBar.h"

#include <sys/ioctl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vorlan::tools {
namespace {

// Used when neither the terminal nor $COLUMNS gives a usable width.
constexpr int DefaultWidth = 80;
// A bar narrower than this says too little to be worth its room.
constexpr int SmallestBar = 10;

std::string percentText(int percent) {
    char text[8];
    // "%3d%%" pads to three digits, so the percent keeps one width from 0 to 100: 7 gives "  7%".
    std::snprintf(text, sizeof text, "%3d%%", percent);
    return text;
}

std::string barOf(int percent, int cells) {
    // Integer division rounds down, so the last cell fills only at 100: 99 percent of 40 cells
    // gives 39 filled.
    const int filled = percent * cells / 100;
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(cells - filled), '.') + "]";
}

}  // namespace

std::string ProgressBar::clock(double seconds) {
    // The negated test also rejects NaN, which fails every comparison; 359999 seconds is 99:59:59.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    const long whole = std::lround(seconds);
    char text[32];
    // For example, 3725 seconds gives "1:02:05" and 125 seconds gives "02:05".
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

std::string ProgressBar::text(const ProgressSample& sample, int width) {
    if (width <= 0) return "";
    char fps[32];
    std::snprintf(fps, sizeof fps, "  %.1f fps", sample.fps());
    const std::optional<int> percent = sample.percent();
    // The parts after the bar, the most wanted first.
    std::vector<std::string> parts;
    if (percent) {
        parts.push_back(" " + percentText(*percent));
        parts.push_back("  " + std::to_string(sample.done) + "/" + std::to_string(sample.total) + " frames");
    } else {
        parts.push_back(std::to_string(sample.done) + " frames");
    }
    parts.push_back(fps);
    if (percent) {
        const std::optional<double> remaining = sample.remainingSeconds();
        parts.push_back("  ETA " + clock(remaining ? *remaining : -1));
    }
    // Tries each prefix of parts, longest first. With a percent, the rest of the width must hold
    // the two brackets and at least SmallestBar cells, so at width 79 with a 40-character tail the
    // bar gets 37 cells.
    for (size_t kept = parts.size(); kept > 0; --kept) {
        std::string tail;
        for (size_t i = 0; i < kept; ++i) tail += parts[i];
        const int room = width - static_cast<int>(tail.size());
        if (percent && room >= SmallestBar + 2) return barOf(*percent, room - 2) + tail;
        // Without a percent there is no bar, so only the tail has to fit.
        if (!percent && room >= 0) return tail;
    }
    // Too narrow for any bar: the percent (or the frame count) alone, cut if it must be.
    std::string last = percent ? percentText(*percent) : parts.front();
    while (!last.empty() && last.front() == ' ') last.erase(0, 1);
    // For example, width 3 at 100 percent cuts "100%" to "100".
    return last.substr(0, static_cast<size_t>(width));
}

int ProgressBar::terminalWidth(int descriptor) {
    winsize size{};
    if (::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value < 100000) return static_cast<int>(value);
    }
    return DefaultWidth;
}

}  // namespace vorlan::tools
