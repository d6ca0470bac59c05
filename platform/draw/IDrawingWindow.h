// The window a drawing context is bound to, as the surface layer needs it: the size and screen
// position of its client area, and a way to put pixels on it. The client area is what the window
// shows inside its frame; client coordinates start at its top-left pixel.
//
// Drawing on a window happens on the thread that owns the window (the GUI thread); implementations
// need not be thread-safe.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vorlan {

class IDrawingWindow {
public:
    virtual ~IDrawingWindow() = default;

    virtual QSize clientSize() const = 0;
    // Screen coordinates of the client area's top-left pixel.
    virtual QPoint clientOrigin() const = 0;
    // Copies `sourceRect` of `image` to `clientPos` of the client area, cut to the client area.
    // False when nothing can be drawn on the window (it has no client area or is gone).
    virtual bool present(const QImage& image, const QRect& sourceRect, const QPoint& clientPos) = 0;
};

}  // namespace vorlan
