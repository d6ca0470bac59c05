// The progress line of a terminal: a bar with percent, frames done of all, frames per second and
// the time still to go, cut to the terminal's width so that it never wraps and can be redrawn in
// place. Narrow terminals lose the time to go first, then the rate, then the frame counts, then
// the bar; the percent stays as long as it fits.
#pragma once

#include <string>

#include "tools/common/ProgressSample.h"

namespace vorlan::tools {

class ProgressBar {
public:
    // The line for `sample`, at most `width` characters long.
    static std::string text(const ProgressSample& sample, int width);
    // The width of the terminal on `descriptor`, else $COLUMNS, else 80.
    static int terminalWidth(int descriptor);
    // "mm:ss" or "h:mm:ss"; "--:--" for what cannot be told.
    static std::string clock(double seconds);
};

}  // namespace vorlan::tools
