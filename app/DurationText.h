// How a duration reads wherever it is shown: hours, minutes and seconds in that order, each with
// a leading "0" below 10, separated by " : " (01 : 05 : 30; 123 : 00 : 00).
#pragma once

#include <cstdint>
#include <string>

namespace vorlan {

class DurationText {
public:
    static std::string format(int32_t hours, int32_t minutes, int32_t seconds);
};

}  // namespace vorlan
