/*
 * Measures a font to get its two dialog-unit bases, and does the rounded integer scaling that the
 * header's converters call.
 */
#include "platform/gui/DialogUnits.h"

#include <QFontMetrics>
#include <cstdint>

namespace vorlan {

namespace {

constexpr const char* Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The total width of the 52 letters divided by 26 is twice the average width; adding 1 and
    // halving rounds it half up. A total of 390 px gives 15, then (15 + 1) / 2 = 8.
    _baseX = (metrics.horizontalAdvance(QString::fromLatin1(Letters)) / 26 + 1) / 2;
    _baseY = metrics.height();
    if (_baseX < 1) _baseX = 1;
    if (_baseY < 1) _baseY = 1;
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const {
    return QRect(toPixelsX(x), toPixelsY(y), toPixelsX(width), toPixelsY(height));
}

int DialogUnits::mulDiv(int a, int b, int c) {
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2;
    // Half the divisor is added or subtracted by sign, so halves round away from zero. mulDiv(5,
    // 7, 4): 35 + 2 = 37, 37 / 4 = 9 (8.75 becomes 9). mulDiv(-10, 3, 4): -30 - 2 = -32, -32 / 4 =
    // -8 (-7.5 becomes -8).
    const int64_t rounded = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(rounded);
}

}  // namespace vorlan
