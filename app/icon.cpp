/*
 * Draws the icon in fractions of the side it is given, so one drawing serves each size, and
 * collects two pixmaps of it into a QIcon.
 */
#include "app/icon.h"

#include <QPainter>
#include <QPixmap>

// A listener's circle with four loudspeakers on its square: what the player decodes to.
void painticon(QPainter& p, qreal s) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1d, 0x4e, 0x89), s / 16));
    p.setBrush(QColor(0xd6, 0xe6, 0xf5));
    p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe0, 0x6c, 0x1f));
    const qreal d = s * 0.22;
    // Each corner is 0 or 1 times s - d, which keeps the squares inside: at 32, d is 7.04 and the
    // far ones start at 24.96.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}})
        p.drawRect(QRectF(x * (s - d), y * (s - d), d, d));
    p.setBrush(QColor(0x1d, 0x4e, 0x89));
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.08, s * 0.08);
}

namespace {

QPixmap draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    painticon(p, size);
    return pixmap;
}

} // namespace

QIcon kelvatonicon() {
    QIcon icon;
    icon.addPixmap(draw(32));
    icon.addPixmap(draw(16));
    return icon;
}
