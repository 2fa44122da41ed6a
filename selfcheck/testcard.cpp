/*
 * Paints the card from back to front: the bars, the black band over them, then the caption and the
 * moving block, so the order of the calls decides what stays visible.
 */
#include "selfcheck/testcard.h"

#include <QFont>
#include <QPainter>

QImage drawTestCard(const QString& kind, qint64 elapsedMs)
{
    static const QRgb bars[] = {qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 255, 0),
                                qRgb(255, 0, 255),   qRgb(255, 0, 0),   qRgb(0, 0, 255),   qRgb(0, 0, 0)};
    QImage card(1280, 720, QImage::Format_RGB32);
    QPainter painter(&card);
    for (int i = 0; i < 8; ++i)
        painter.fillRect(i * 160, 0, 160, 720, QColor(bars[i]));
    const QRect band(0, 500, 1280, 150);
    painter.fillRect(band, Qt::black);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(32);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter,
                     QStringLiteral("Trevask Lumorin · %1 · %2 s").arg(kind).arg(double(elapsedMs) / 1000.0));
    // One pixel per 8 ms, wrapped at 1200: 10000 ms gives 1250 and so x 50. The largest x, 1199,
    // still keeps the block inside the card.
    painter.fillRect(int((elapsedMs / 8) % 1200), 670, 60, 30, Qt::white);
    return card;
}
