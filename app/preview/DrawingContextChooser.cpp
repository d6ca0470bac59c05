/*
 * Supplies the default kinds and tries each factory in order, returning the first context whose
 * init succeeds.
 */
#include "app/preview/DrawingContextChooser.h"

#include "app/preview/DirectDrawDrawingContext.h"
#include "app/preview/DirectDrawOverlayDrawingContext.h"
#include "app/preview/GdiDrawingContext.h"

namespace vorlan {

std::vector<DrawingContextChooser::Factory> DrawingContextChooser::standardKinds(IDisplayDriver& driver) {
    // The DirectDraw factories capture the driver by reference, so it must outlive every context
    // they make; the GDI kind takes no driver.
    return {
        [&driver] { return std::make_unique<DirectDrawDrawingContext>(driver); },
        [&driver] { return std::make_unique<DirectDrawOverlayDrawingContext>(driver); },
        [] { return std::make_unique<GdiDrawingContext>(); },
    };
}

DrawingContextChooser::DrawingContextChooser() : DrawingContextChooser(standardKinds()) {}

DrawingContextChooser::DrawingContextChooser(std::vector<Factory> kinds) : _kinds(std::move(kinds)) {}

std::unique_ptr<DrawingContext> DrawingContextChooser::choose(IDrawingWindow* window,
                                                              const QSize& size) const {
    for (const Factory& make : _kinds) {
        std::unique_ptr<DrawingContext> context = make();
        if (!context) {
            continue;
        }
        if (context->init(window, size)) {
            return context;
        }
        // A failed kind is released first, and its unique_ptr then deletes it at the end of the
        // iteration, so anything init made is freed before the next kind tries.
        context->release();
    }
    return nullptr;
}

}  // namespace vorlan
