// Binds a primary surface to a window: a blit onto the primary at screen coordinates lands in the
// window's client area, cut to it. Shared between whoever made it and the surfaces it is attached
// to, so the maker may drop its reference once it is attached.
//
// The window is not owned and must outlive the clipper's use; not thread-safe.
#pragma once

namespace vorlan {

class IDrawingWindow;

class Clipper {
public:
    void setWindow(IDrawingWindow* window) { _window = window; }
    IDrawingWindow* window() const { return _window; }

private:
    IDrawingWindow* _window = nullptr;
};

}  // namespace vorlan
