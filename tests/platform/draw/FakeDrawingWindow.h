// A window for the drawing tests: its client area is an image that presents land in, at a screen
// position the test chooses, and it can refuse to be drawn on.
#pragma once

#include <QImage>
#include <QPainter>

#include "platform/draw/IDrawingWindow.h"

namespace vorlan::testing {

class FakeDrawingWindow : public IDrawingWindow {
public:
    explicit FakeDrawingWindow(const QSize& size, const QPoint& origin = QPoint(0, 0))
        : origin(origin), client(size, QImage::Format_RGB32) {
        client.fill(Qt::black);
    }

    QSize clientSize() const override { return client.size(); }
    QPoint clientOrigin() const override { return origin; }
    bool present(const QImage& image, const QRect& sourceRect, const QPoint& clientPos) override {
        ++presents;
        if (!drawable) {
            return false;
        }
        QPainter painter(&client);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(clientPos, image, sourceRect);
        return true;
    }

    // The client pixel as 0xRRGGBB.
    uint32_t rgb(int x, int y) const { return client.pixel(x, y) & 0xFFFFFF; }

    QPoint origin;
    QImage client;
    bool drawable = true;
    int presents = 0;
};

}  // namespace vorlan::testing
