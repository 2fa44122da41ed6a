/*
 * Paints a light shape without an outline on a transparent image and wraps it as an icon.
 */
#include "ui/inspector/transporticon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

QIcon transportIcon(bool pause)
{
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#e2e9f4")));
    if (pause) {
        // Both corners are inclusive: 6 to 9 is 4 pixels wide, 5 to 18 is 14 high.
        painter.drawRect(QRect(QPoint(6, 5), QPoint(9, 18)));
        painter.drawRect(QRect(QPoint(14, 5), QPoint(17, 18)));
    } else {
        painter.drawPolygon(QPolygon({ QPoint(6, 4), QPoint(20, 12), QPoint(6, 20) }), Qt::OddEvenFill);
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}
