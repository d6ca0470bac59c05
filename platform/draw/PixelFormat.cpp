/*
 * Holds the tables behind PixelFormat's queries. Each one switches on the numeric code and answers
 * 0 or Format_Invalid for codes it does not list, while rowBytes and memoryBytes combine them into
 * the pitch and allocation sizes surfaces use.
 */
#include "platform/draw/PixelFormat.h"

namespace vorlan {

namespace {

// The first character goes in the lowest byte, so the characters lie in memory in reading order on
// a little-endian machine.
constexpr uint32_t fourCharacters(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

}  // namespace

int PixelFormat::bytesPerPixel(uint32_t code) {
    switch (code) {
        case Yv12:
        case Yuy2:
        case 3:
        case Uyvy:
        case 6:
        case Rgb565:
            return 2;
        case Indexed8:
            return 1;
        case Rgb24:
            return 3;
        case Rgb32:
        case Argb32:
            return 4;
        default:
            return 0;
    }
}

int PixelFormat::bitCount(uint32_t code) {
    switch (code) {
        case Yv12:
            return 12;
        case Yuy2:
        case Uyvy:
        case Rgb565:
            return 16;
        case Indexed8:
            return 8;
        case Rgb24:
            return 24;
        case Rgb32:
        case Argb32:
            return 32;
        default:
            return 0;
    }
}

uint32_t PixelFormat::fourCC(uint32_t code) {
    switch (code) {
        case Yv12:
            return fourCharacters('Y', 'V', '1', '2');
        case Yuy2:
            return fourCharacters('Y', 'U', 'Y', '2');
        case Uyvy:
            return fourCharacters('U', 'Y', 'V', 'Y');
        default:
            return 0;
    }
}

int PixelFormat::rowBytes(uint32_t code, int width) {
    if (isPackedYuv(code)) {
        // Rounds up to whole pixel pairs: a width of 5 takes 3 pairs, or 12 bytes.
        return (width + 1) / 2 * 4;
    }
    if (code == Yv12) {
        return width;
    }
    return width * bytesPerPixel(code);
}

int64_t PixelFormat::memoryBytes(uint32_t code, int pitch, int height) {
    int64_t bytes = static_cast<int64_t>(pitch) * height;
    if (code == Yv12) {
        // Two chroma planes at half the pitch and half the rows, rounded up: pitch 64 and height 5
        // give 320 + 2 * 32 * 3 = 512 bytes.
        bytes += 2 * static_cast<int64_t>(pitch / 2) * ((height + 1) / 2);
    }
    return bytes;
}

QImage::Format PixelFormat::qtFormat(uint32_t code) {
    switch (code) {
        case Rgb565:
            return QImage::Format_RGB16;
        case Rgb24:
            // Rgb24 is stored B, G, R, the byte order of Format_BGR888. Argb32 is drawn as RGB32,
            // so its alpha byte is not treated as transparency.
            return QImage::Format_BGR888;
        case Rgb32:
        case Argb32:
            return QImage::Format_RGB32;
        default:
            return QImage::Format_Invalid;
    }
}

}  // namespace vorlan
