/*
 * Parses a byte count typed on a command line, checking in order for an empty string, a minus
 * sign, missing digits, a decimal point or comma, and an unknown unit. Only then does it build the
 * number and multiply it by the unit's factor, checking for overflow at both steps. Every
 * rejection returns nullopt and leaves a message in `error` that quotes the input. help() gives
 * the one-line description of the same syntax.
 */
#include "tools/common/ByteSize.h"

#include <cctype>
#include <limits>

namespace vorlan::tools {
namespace {

struct Unit {
    const char* name;
    uint64_t factor;
};

constexpr uint64_t KiB = 1024;
// Suffixes are matched exactly after lowercasing, so an empty suffix and "b" mean bytes. No factor
// here is 0, which lets 0 mean "no unit matched" in parse.
constexpr Unit Units[] = {
    {"", 1},
    {"b", 1},
    {"k", KiB},
    {"kib", KiB},
    {"kb", 1000},
    {"m", KiB* KiB},
    {"mib", KiB* KiB},
    {"mb", 1000 * 1000},
    {"g", KiB* KiB* KiB},
    {"gib", KiB* KiB* KiB},
    {"gb", 1000 * 1000 * 1000},
};

std::string lowered(const std::string& text) {
    std::string out;
    for (const char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace

std::optional<uint64_t> ByteSize::parse(const std::string& text, std::string& error) {
    if (text.empty()) {
        error = "no size given";
        return std::nullopt;
    }
    if (text[0] == '-') {
        error = text + ": a size cannot be negative";
        return std::nullopt;
    }
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0) {
        error = text + ": not a size (a whole number of bytes, optionally with K, M or G)";
        return std::nullopt;
    }
    if (digits < text.size() && (text[digits] == '.' || text[digits] == ',')) {
        error = text + ": a size is a whole number (write 1536M, not 1.5G)";
        return std::nullopt;
    }
    // The suffix is everything after the leading digits, so "512MiB" gives "mib". "12 M" gives "
    // m", which matches nothing, so blanks are refused.
    const std::string unit = lowered(text.substr(digits));
    uint64_t factor = 0;
    for (const Unit& known : Units) {
        // The loop does not stop at a match. Since the names are distinct, at most one entry can
        // set the factor.
        if (unit == known.name) factor = known.factor;
    }
    if (factor == 0) {
        error = text + ": unknown unit \"" + text.substr(digits) +
                "\" (use K, M, G, KiB, MiB, GiB, KB, MB or GB)";
        return std::nullopt;
    }
    constexpr uint64_t Largest = std::numeric_limits<uint64_t>::max();
    uint64_t number = 0;
    for (size_t i = 0; i < digits; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // The check runs before the step: number * 10 + digit fits exactly when number <= (Largest
        // - digit) / 10, so the multiply never wraps.
        if (number > (Largest - digit) / 10) {
            error = text + ": too large";
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    // Zero is checked after parsing, so "0K" and "000" are refused here rather than as unknown
    // input.
    if (number == 0) {
        error = text + ": a size must be above 0";
        return std::nullopt;
    }
    // This keeps number * factor in 64 bits. For example, "20000000000G" exceeds Largest / 2^30
    // and is refused.
    if (number > Largest / factor) {
        error = text + ": too large";
        return std::nullopt;
    }
    return number * factor;
}

const char* ByteSize::help() {
    return "SIZE is a whole number of bytes, optionally followed by K, M or G (or KiB, MiB, GiB: powers "
           "of 1024) or by KB, MB or GB (powers of 1000), such as 512M or 2G.";
}

}  // namespace vorlan::tools
