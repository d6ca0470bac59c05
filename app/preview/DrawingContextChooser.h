// Picks the preview's drawing context: each kind in turn is constructed and initialised for the
// window, and the first whose init succeeds is the one; a kind that fails is released and deleted
// before the next is tried. The kinds come in as factories so that the dialog and tests can put
// others in their place; by default they are DirectDraw, DirectDraw overlay and GDI, in that order.
//
// Stateless apart from its list; the window must outlive the returned context's use of it.
#pragma once

#include <QSize>
#include <functional>
#include <memory>
#include <vector>

#include "app/preview/DrawingContext.h"
#include "platform/draw/IDisplayDriver.h"
#include "platform/draw/SoftwareDisplayDriver.h"

namespace vorlan {

class DrawingContextChooser {
public:
    // Makes one kind of context, not yet initialised; may return null to skip the kind.
    using Factory = std::function<std::unique_ptr<DrawingContext>()>;

    // The three kinds in the order they are tried, the DirectDraw ones on `driver` (which must
    // outlive the contexts).
    static std::vector<Factory> standardKinds(IDisplayDriver& driver = SoftwareDisplayDriver::instance());

    DrawingContextChooser();
    explicit DrawingContextChooser(std::vector<Factory> kinds);

    // The first kind whose init for `window` and `size` succeeds, or null when none does.
    std::unique_ptr<DrawingContext> choose(IDrawingWindow* window, const QSize& size) const;
    std::unique_ptr<DrawingContext> choose(IDrawingWindow& window, const QSize& size) const {
        return choose(&window, size);
    }

private:
    std::vector<Factory> _kinds;
};

}  // namespace vorlan
