#include "app/dialog/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vorlan {

namespace {

QPixmap draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1F, 0x3A, 0x5F));
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    // A film frame with a play mark: a picture on its way to a recording.
    painter.setBrush(QColor(0xF2, 0xA9, 0x00));
    QPainterPath play;
    play.moveTo(s * 0.36, s * 0.26);
    play.lineTo(s * 0.76, s * 0.50);
    play.lineTo(s * 0.36, s * 0.74);
    play.closeSubpath();
    painter.drawPath(play);
    return pixmap;
}

}  // namespace

QIcon AppIcon::make() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(draw(size));
    return icon;
}

}  // namespace vorlan
