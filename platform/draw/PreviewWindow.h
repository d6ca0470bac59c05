// The preview area of the main dialog: a black frame one pixel wide around a black client area that
// shows what drawing contexts present on it. Presented pixels go into an image of the client area
// that paintEvent draws, so the picture survives repaints and QWidget::grab shows it.
//
// GUI thread only, like every widget. The image follows the client area's size; a resize keeps the
// pixels that still fit and blackens the rest.
#pragma once

#include <QFrame>
#include <QImage>

#include "platform/draw/IDrawingWindow.h"

namespace vorlan {

class PreviewWindow : public QFrame, public IDrawingWindow {
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    QSize clientSize() const override;
    QPoint clientOrigin() const override;
    bool present(const QImage& image, const QRect& sourceRect, const QPoint& clientPos) override;

    // What the client area shows, in client coordinates.
    QImage clientImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitClientImage();

    QImage _client;
};

}  // namespace vorlan
