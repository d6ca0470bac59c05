// Byte sizes as a user types them: the units and their powers, and every way a text fails to be a
// size, each with the reason it gives.
#include "tools/common/ByteSize.h"

#include <gtest/gtest.h>

namespace vorlan::tools {
namespace {

// Each text must parse to exactly the given byte count. K, M and G alone or with iB are powers of
// 1024, with B they are powers of 1000, and case does not matter.
TEST(ByteSizeTest, AcceptsWholeNumbersWithBinaryAndDecimalUnits) {
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    // "017M" shows a leading zero does not mean octal. "17179869183G" is 2^34 − 1 gibibytes, which
    // is 2^64 − 2^30, the largest G count that fits in uint64_t.
    const Case cases[] = {
        {"1", 1},
        {"4096", 4096},
        {"512B", 512},
        {"1K", 1024},
        {"1k", 1024},
        {"2KiB", 2048},
        {"2kib", 2048},
        {"3KB", 3000},
        {"1M", 1048576},
        {"1MiB", 1048576},
        {"1MB", 1000000},
        {"1G", 1073741824},
        {"1GiB", 1073741824},
        {"1GB", 1000000000},
        {"017M", 17 * 1048576ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"17179869183G", 17179869183ull * 1073741824ull},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<uint64_t> bytes = ByteSize::parse(c.text, error);
        // ASSERT ends the test at the first text that fails, so bytes is never dereferenced when
        // empty.
        ASSERT_TRUE(bytes.has_value()) << c.text << ": " << error;
        EXPECT_EQ(c.bytes, *bytes) << c.text;
        // A successful parse must leave error empty.
        EXPECT_EQ("", error) << c.text;
    }
}

TEST(ByteSizeTest, RefusesWhatIsNoSizeAndSaysWhy) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Most reasons begin with the text and a colon, but the last case checks only "too large". A
    // space counts as part of the unit, and "17179869184G" is one gibibyte past the uint64_t
    // range.
    const Case cases[] = {
        {"", "no size given"},
        {"0", "0: a size must be above 0"},
        {"0G", "0G: a size must be above 0"},
        {"-1", "-1: a size cannot be negative"},
        {"-1G", "-1G: a size cannot be negative"},
        {"ten", "ten: not a size"},
        {"G", "G: not a size"},
        {" 5", " 5: not a size"},
        {"1.5G", "1.5G: a size is a whole number"},
        {"5X", "5X: unknown unit \"X\""},
        {"5 M", "5 M: unknown unit \" M\""},
        {"5GG", "5GG: unknown unit \"GG\""},
        {"5T", "5T: unknown unit \"T\""},
        {"18446744073709551616", "18446744073709551616: too large"},
        {"17179869184G", "17179869184G: too large"},
        {"99999999999999999999999K", "too large"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ByteSize::parse(c.text, error).has_value()) << c.text;
        // find matches the reason as a substring, so other words around it still pass.
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.text << " gave: " << error;
    }
}

}  // namespace
}  // namespace vorlan::tools
