/*
 * Paints two pictures in code, each into a new pixmap of the requested size. The splash works in
 * pixels and places its badge by fractions of the size, while the banner scales the painter once
 * and then draws in fixed design units. Later shapes cover earlier ones, so the order of the
 * drawing calls matters.
 */
#include "ui/shell/brandart.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The fractions keep the badge in place at any size: 1000 x 600 gives x 715, y 516, width 250 and
// height 45.
QRect badgeRect(QSize size)
{
    const auto at = [](double value) { return int(std::lround(value)); };
    return QRect(at(0.715 * size.width()), at(0.86 * size.height()), at(0.25 * size.width()), at(0.075 * size.height()));
}

// The curve is in the banner's design units and starts and ends on the line y = 55.
QPainterPath wavePath()
{
    QPainterPath path(QPointF(18, 55));
    path.lineTo(52, 55);
    path.cubicTo(63, 55, 67, 30, 75, 55);
    path.cubicTo(83, 90, 88, 3, 99, 17);
    path.cubicTo(108, 30, 108, 63, 121, 55);
    path.lineTo(141, 55);
    path.cubicTo(152, 35, 158, 55, 171, 55);
    path.lineTo(200, 55);
    return path;
}

}

QPixmap lumorinSplash(QSize size, const QString& version)
{
    QPixmap pixmap(size);
    pixmap.fill(QColor(QStringLiteral("#0c111b")));
    QPainter painter(&pixmap);
    const QPixmap stage(QStringLiteral(":/branding/splash-stage.png"));
    // Without the picture the splash keeps the plain base colour and still shows the version.
    if (!stage.isNull()) {
        const QPixmap fitted = stage.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Segoe UI"));
    // The two cases meet without a jump: 844 gives 12 and 845 / 65 gives 13.
    font.setPixelSize(size.width() < 845 ? 12 : size.width() / 65);
    painter.setFont(font);
    const QRect badge = badgeRect(size);
    painter.setPen(QColor(QStringLiteral("#42536e")));
    painter.setBrush(QColor(8, 16, 30, 225));
    painter.drawRoundedRect(badge, 5, 5);
    painter.setPen(QColor(QStringLiteral("#dceaf7")));
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("Version ") + version);
    return pixmap;
}

QPixmap brandArt(QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(QColor(QStringLiteral("#0c111b")));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, size.width(), size.height());
    background.setColorAt(0, QColor(QStringLiteral("#071b2c")));
    background.setColorAt(1, QColor(QStringLiteral("#3a164c")));
    painter.fillRect(pixmap.rect(), background);

    const double scale = size.height() / 120.0;
    // The shift comes before the scaling and so is in pixels: at a height of 240 it is 30 pixels,
    // the scale is 2, and design y 55 lands at 140.
    painter.translate(0, 15 * size.height() / 120.0);
    painter.scale(scale, scale);
    QLinearGradient stroke(15, 0, 220, 0);
    stroke.setColorAt(0, QColor(QStringLiteral("#23eaf0")));
    stroke.setColorAt(1, QColor(QStringLiteral("#f22be9")));
    const QPainterPath wave = wavePath();
    painter.setBrush(Qt::NoBrush);
    // Two wide, faint strokes make a glow, and the thin opaque one must come last to lie on top.
    for (const auto& [width, opacity] : { std::pair{ 12.0, 0.12 }, std::pair{ 7.0, 0.12 }, std::pair{ 3.0, 1.0 } }) {
        painter.setOpacity(opacity);
        painter.setPen(QPen(QBrush(stroke), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(wave);
    }
    painter.setOpacity(1.0);
    painter.setPen(QPen(QColor(QStringLiteral("#ff5de9")), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QPointF(125, 9), QPointF(125, 95));
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(QStringLiteral("#101325")));
    // Centred on (125, 55), where the playhead crosses the base line of the wave.
    painter.drawEllipse(QRectF(118, 48, 14, 14));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#72f3fa")));
    painter.drawPolygon(QPolygonF({ QPointF(145, 15), QPointF(145, 40), QPointF(165, 28) }));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(36);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(QPen(QBrush(stroke), 1));
    painter.drawText(QPointF(220, 65), QStringLiteral("Trevask Lumorin"));
    return pixmap;
}
