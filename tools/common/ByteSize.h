// Byte counts as users write them on a command line: a whole number with an optional unit.
// K, M and G (and KiB, MiB, GiB) count in powers of 1024, as storage sizes do; KB, MB and GB in
// powers of 1000, as disk makers label their devices. Units ignore case; "B" alone is bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorlan::tools {

class ByteSize {
public:
    // The byte count `text` names, or nothing with `error` saying why it names none: empty, not a
    // whole number, negative, zero, an unknown unit, or more than 64 bits hold.
    static std::optional<uint64_t> parse(const std::string& text, std::string& error);

    // One line for --help: what a SIZE may look like.
    static const char* help();
};

}  // namespace vorlan::tools
