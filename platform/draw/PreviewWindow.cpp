/*
 * Keeps an RGB32 image the size of the client area. present paints into it and asks for a repaint
 * of just that rectangle, and paintEvent copies the image to the screen. fitClientImage runs
 * before every use, so the image matches the current size even when no resize event has come.
 */
#include "platform/draw/PreviewWindow.h"

#include <QPaintEvent>
#include <QPainter>

namespace vorlan {

PreviewWindow::PreviewWindow(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
}

QSize PreviewWindow::clientSize() const {
    return contentsRect().size();
}

QPoint PreviewWindow::clientOrigin() const {
    return mapToGlobal(contentsRect().topLeft());
}

bool PreviewWindow::present(const QImage& image, const QRect& sourceRect, const QPoint& clientPos) {
    fitClientImage();
    if (_client.isNull() || image.isNull()) {
        return false;
    }
    {
        QPainter painter(&_client);
        // Source mode replaces the pixels instead of blending them with what is there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(clientPos, image, sourceRect);
    }
    // The repaint rectangle is in widget coordinates, so the client position is moved past the
    // frame.
    update(QRect(contentsRect().topLeft() + clientPos, sourceRect.size()));
    return true;
}

QImage PreviewWindow::clientImage() {
    fitClientImage();
    return _client;
}

void PreviewWindow::paintEvent(QPaintEvent* event) {
    fitClientImage();
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
        painter.drawImage(contentsRect().topLeft(), _client);
    }
    // The frame is drawn last, on top of the picture.
    QFrame::paintEvent(event);
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitClientImage();
}

// A hidden widget gets its resize event only when shown, but contexts may present on it before.
void PreviewWindow::fitClientImage() {
    const QSize size = clientSize();
    if (size == _client.size() || (size.isEmpty() && _client.isNull())) {
        return;
    }
    QImage resized;
    if (!size.isEmpty()) {
        resized = QImage(size, QImage::Format_RGB32);
        resized.fill(Qt::black);
        QPainter painter(&resized);
        // Old pixels keep their place from the top-left, and the painter ends with this block,
        // before the image is assigned. An empty size leaves the image null.
        painter.drawImage(QPoint(0, 0), _client);
    }
    _client = resized;
}

}  // namespace vorlan
