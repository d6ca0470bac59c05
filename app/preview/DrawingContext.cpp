/*
 * The base init only records the window and size and always succeeds; traceFailure formats an
 * exception into one trace line.
 */
#include "app/preview/DrawingContext.h"

#include "foundation/FormatableBuffer.h"
#include "foundation/Trace.h"

namespace vorlan {

bool DrawingContext::init(IDrawingWindow* window, const QSize& size) {
    _window = window;
    _width = size.width();
    _height = size.height();
    return true;
}

void DrawingContext::traceFailure(const Exception& e) {
    FormatableBuffer<512> line;
    e.toString(line);
    trace("%s\n", line.text());
}

}  // namespace vorlan
