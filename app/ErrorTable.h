// The caption and text shown for each failure code the converter reports. The dialog shows them
// in its message boxes and the command-line tools print them, so both say the same thing.
#pragma once

#include <cstdint>
#include <string>

namespace vorlan {

class ErrorTable {
public:
    struct Entry {
        const char* caption;
        std::string text;
    };

    // False for a code that has no entry (nothing is shown for it).
    static bool find(uint32_t code, Entry& out);
};

}  // namespace vorlan
