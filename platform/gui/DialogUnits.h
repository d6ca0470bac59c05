// Turns dialog units into pixels for a font, the way dialog templates were meant to be read: a
// horizontal unit is a quarter of the font's average character width and a vertical unit an eighth
// of its height, so a layout keeps its proportions whatever font and resolution it meets.
#pragma once

#include <QFont>
#include <QRect>

namespace vorlan {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : _baseX(baseX), _baseY(baseY) {}

    // The average width of the letters A..Z and a..z, rounded; and the font's line height.
    int baseX() const { return _baseX; }
    int baseY() const { return _baseY; }

    int toPixelsX(int units) const { return mulDiv(units, _baseX, 4); }
    int toPixelsY(int units) const { return mulDiv(units, _baseY, 8); }
    QRect toPixels(int x, int y, int width, int height) const;

    // a * b / c rounded half away from zero.
    static int mulDiv(int a, int b, int c);

private:
    int _baseX;
    int _baseY;
};

}  // namespace vorlan
