#include "video/crossfadeimage.h"

#include <QPainter>

#include <algorithm>

namespace CrossfadeImage {

QImage compose(const QImage& current, const QImage& outgoing, double progress, double fadeLevel, double outgoingLevel)
{
    if (current.isNull())
        return current;
    QImage out = outgoing.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull() && out.size() != current.size())
        out = out.scaled(current.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage result(current.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return current;
    result.fill(Qt::transparent);
    const double level = fadeLevel * progress + (1.0 - progress) * outgoingLevel;
    const double total = std::max(level, 0.00001);
    // The painter's additive mode with an opacity clips the unweighted sum before weighting it,
    // which would darken a mix of two bright pictures; the current picture is weighted first.
    QImage weighted(current.size(), QImage::Format_ARGB32_Premultiplied);
    if (weighted.isNull())
        return current;
    weighted.fill(Qt::transparent);
    {
        QPainter weighting(&weighted);
        weighting.setOpacity(progress * fadeLevel / total);
        weighting.drawImage(0, 0, current);
    }
    QPainter painter(&result);
    painter.setOpacity((1.0 - progress) * outgoingLevel / total);
    painter.drawImage(0, 0, out);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(1.0);
    painter.drawImage(0, 0, weighted);
    painter.end();
    return result;
}

}
