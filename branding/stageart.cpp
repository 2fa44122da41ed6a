/*
 * Paints the splash stage and the window icon with QPainter, placing everything in proportion to
 * the requested size. The stage is built back to front, from sky through beams, floor glow and
 * wave to text, and each layer blends over the ones before it, so the order of the calls matters.
 * The wave, the title and the icon's line share one gradient helper. Because the splash draws
 * text, a QGuiApplication must exist before it is painted.
 */
#include "branding/stageart.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// One beam of light from a point above the frame, widening towards the floor.
void paintBeam(QPainter& painter, QPointF top, double floorX, double halfWidth, double floorY, QColor colour)
{
    QPainterPath cone(top);
    cone.lineTo(floorX - halfWidth, floorY);
    cone.lineTo(floorX + halfWidth, floorY);
    cone.closeSubpath();
    // The gradient follows the beam's axis, fading from alpha 120 at the top to nothing at the
    // floor. The colour is a copy, so changing its alpha leaves the caller's untouched.
    QLinearGradient light(top, QPointF(floorX, floorY));
    colour.setAlpha(120);
    light.setColorAt(0, colour);
    colour.setAlpha(0);
    light.setColorAt(1, colour);
    painter.fillPath(cone, light);
}

void paintFloor(QPainter& painter, QSizeF size)
{
    const QPointF centre(size.width() * 0.5, size.height() * 0.78);
    QRadialGradient glow(centre, size.width() * 0.45);
    glow.setColorAt(0, QColor(67, 219, 230, 90));
    glow.setColorAt(0.5, QColor(58, 22, 76, 70));
    glow.setColorAt(1, QColor(12, 17, 27, 0));
    painter.save();
    // Scaling about the centre flattens the round glow: at 960 x 540 its radius stays 432 across
    // but becomes about 78 upwards. The restore keeps this transform away from later layers.
    painter.translate(centre);
    painter.scale(1.0, 0.18);
    painter.translate(-centre);
    painter.fillRect(QRectF(QPointF(0, 0), size), glow);
    painter.restore();
}

QPainterPath wave(QSizeF size)
{
    const double y = size.height() * 0.56;
    const double w = size.width();
    QPainterPath path(QPointF(w * 0.08, y));
    path.lineTo(w * 0.30, y);
    // Each curve starts where the last one ended, and the third returns to the resting height, so
    // the flat tail joins without a step. At 540 high the line rests at y 302.4 and the second
    // curve ends at 194.4.
    path.cubicTo(w * 0.36, y, w * 0.38, y - size.height() * 0.16, w * 0.42, y);
    path.cubicTo(w * 0.46, y + size.height() * 0.2, w * 0.49, y - size.height() * 0.3, w * 0.54, y - size.height() * 0.2);
    path.cubicTo(w * 0.58, y - size.height() * 0.1, w * 0.58, y + size.height() * 0.05, w * 0.63, y);
    path.lineTo(w * 0.92, y);
    return path;
}

QLinearGradient brandStroke(double from, double to)
{
    // Both ends have y 0, so the colour depends on x alone, in the painter's current coordinates.
    QLinearGradient stroke(from, 0, to, 0);
    stroke.setColorAt(0, QColor(35, 234, 240));
    stroke.setColorAt(1, QColor(242, 43, 233));
    return stroke;
}

}

QImage paintSplashStage(QSize size)
{
    // A new image's pixels are uninitialised; the opaque sky must cover them all before anything
    // blends.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(7, 27, 44));
    sky.setColorAt(0.7, QColor(20, 12, 38));
    sky.setColorAt(1, QColor(12, 17, 27));
    painter.fillRect(image.rect(), sky);
    const double w = size.width();
    const double h = size.height();
    paintBeam(painter, QPointF(w * 0.2, -h * 0.05), w * 0.38, w * 0.12, h * 0.8, QColor(35, 234, 240));
    paintBeam(painter, QPointF(w * 0.8, -h * 0.05), w * 0.62, w * 0.12, h * 0.8, QColor(242, 43, 233));
    paintBeam(painter, QPointF(w * 0.5, -h * 0.08), w * 0.5, w * 0.08, h * 0.8, QColor(220, 234, 247));
    paintFloor(painter, QSizeF(size));
    const QPainterPath line = wave(QSizeF(size));
    // Faint wide strokes go first so that the sharp line lies on top of its halo: at 540 high, 27,
    // 13.5 and about 4.3 pixels wide.
    for (const auto& [width, opacity] : { std::pair{ h * 0.05, 0.12 }, std::pair{ h * 0.025, 0.2 }, std::pair{ h * 0.008, 1.0 } }) {
        painter.setOpacity(opacity);
        painter.strokePath(line, QPen(QBrush(brandStroke(w * 0.08, w * 0.92)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    painter.setOpacity(1.0);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(int(h * 0.1));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(QPen(QBrush(brandStroke(w * 0.25, w * 0.75)), 1));
    painter.drawText(QRectF(0, h * 0.14, w, h * 0.16), Qt::AlignCenter, QStringLiteral("Trevask Lumorin"));
    font.setPixelSize(int(h * 0.035));
    font.setWeight(QFont::Normal);
    font.setLetterSpacing(QFont::AbsoluteSpacing, h * 0.008);
    painter.setFont(font);
    painter.setPen(QColor(135, 149, 171));
    painter.drawText(QRectF(0, h * 0.29, w, h * 0.06), Qt::AlignCenter, QStringLiteral("PRECISION CUE PLAYBACK"));
    return image;
}

QImage paintWindowIcon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // The corners outside the rounded square are never painted, so they must be cleared here.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, side, side);
    background.setColorAt(0, QColor(7, 27, 44));
    background.setColorAt(1, QColor(58, 22, 76));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.18, side * 0.18);
    // From here on coordinates are on a 120-unit square; at side 256 one unit is about 2.13
    // pixels.
    painter.scale(side / 120.0, side / 120.0);
    QPainterPath path(QPointF(14, 64));
    path.lineTo(34, 64);
    path.cubicTo(44, 64, 46, 36, 54, 64);
    path.cubicTo(62, 94, 68, 18, 78, 30);
    path.cubicTo(86, 40, 88, 70, 106, 64);
    painter.strokePath(path, QPen(QBrush(brandStroke(14, 106)), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(114, 243, 250));
    // The painter still has no pen, since strokePath used its own, so the triangle gets no
    // outline.
    painter.drawPolygon(QPolygonF({ QPointF(84, 82), QPointF(84, 106), QPointF(104, 94) }));
    return image;
}
