// What a surface is asked for with: its kind, size and pixel format. The primary surface takes the
// screen's size and format whatever is given; a format of PixelFormat::None means the screen's.
#pragma once

#include <cstdint>

#include "platform/draw/PixelFormat.h"

namespace vorlan {

struct SurfaceDescription {
    enum class Kind {
        Primary,         // the screen; holds no memory of its own here
        OffscreenPlain,  // memory for drawing and blitting from
        Overlay,         // an overlay-capable surface; drawn like an off-screen one
    };

    Kind kind = Kind::OffscreenPlain;
    int width = 0;
    int height = 0;
    uint32_t format = PixelFormat::None;
};

}  // namespace vorlan
