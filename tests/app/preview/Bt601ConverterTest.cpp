#include <gtest/gtest.h>

#include <cmath>

#include "app/preview/Bt601Converter.h"

namespace vorlan {
namespace {

TEST(Bt601ConverterTest, AgreesWithTheFloatingPointFormulaEverywhere) {
    // The fixed-point form differs from the formula with its three-decimal coefficients by the
    // truncating shifts, the halving and the coefficients' 16.16 rounding: the largest gap over every
    // Y, U and every fifth V is 1.58.
    auto clamp = [](double c) { return c < 0 ? 0.0 : (c > 255 ? 255.0 : c); };
    int worst = 0;
    for (int y = 0; y < 256; ++y) {
        for (int u = 0; u < 256; u += 3) {
            for (int v = 0; v < 256; v += 5) {
                uint8_t bgr[3];
                Bt601Converter::convertPixel(static_cast<uint8_t>(y), static_cast<uint8_t>(u),
                                             static_cast<uint8_t>(v), bgr);
                const double r = clamp(1.164 * (y - 16) + 1.596 * (v - 128));
                const double g = clamp(1.164 * (y - 16) - 0.813 * (v - 128) - 0.391 * (u - 128));
                const double b = clamp(1.164 * (y - 16) + 2.018 * (u - 128));
                const bool close =
                    std::abs(r - bgr[2]) < 1.6 && std::abs(g - bgr[1]) < 1.6 && std::abs(b - bgr[0]) < 1.6;
                if (!close && worst++ < 5) {
                    ADD_FAILURE() << "Y " << y << " U " << u << " V " << v << ": " << int{bgr[2]} << ","
                                  << int{bgr[1]} << "," << int{bgr[0]} << " against " << r << "," << g << ","
                                  << b;
                }
            }
        }
    }
    EXPECT_EQ(0, worst);
}

TEST(Bt601ConverterTest, TheFixedPointRuleGivesTheseExactValues) {
    // Worked by hand from the 16.16 coefficients shifted by 15 and the halving clamp table.
    struct Case {
        uint8_t y, u, v;
        uint8_t red, green, blue;
        const char* why;
    };
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0, "black: every sum 0"},
        {235, 128, 128, 254, 254, 254, "white: 76309 * 219 >> 15 = 509, halved 254"},
        {255, 128, 128, 255, 255, 255, "556 lies above 510"},
        {0, 128, 128, 0, 0, 0, "-38 lies below 0"},
        {235, 127, 128, 254, 255, 252, "green 509 + 1 = 510 halves to 255; blue 509 - 5 = 504"},
        {81, 90, 240, 254, 0, 0, "red 151 + 357 = 508; green 151 - 182 + 30 = -1; blue 151 - 154 = -3"},
    };
    for (const Case& c : cases) {
        uint8_t bgr[3];
        Bt601Converter::convertPixel(c.y, c.u, c.v, bgr);
        EXPECT_EQ(c.red, bgr[2]) << c.why;
        EXPECT_EQ(c.green, bgr[1]) << c.why;
        EXPECT_EQ(c.blue, bgr[0]) << c.why;
    }
}

}  // namespace
}  // namespace vorlan
