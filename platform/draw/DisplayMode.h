// What the screen shows: its size in pixels and the pixel format of its memory (one of the RGB
// codes of PixelFormat). Back buffers are made in this format.
#pragma once

#include <QSize>
#include <cstdint>

#include "platform/draw/PixelFormat.h"

namespace vorlan {

struct DisplayMode {
    QSize size{1920, 1080};
    uint32_t format = PixelFormat::Rgb32;

    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

}  // namespace vorlan
