/*
 * Caches one picture per layer and lane, redrawing it through the caller's function when its key
 * differs from the stored one.
 */
#include "timeline/lanepictures.h"

#include <QPainter>

const QImage& LanePictures::picture(Layer layer, int lane, const Key& key, const std::function<void(QPainter&)>& draw)
{
    Entry& entry = entries[{ layer, lane }];
    if (entry.image.isNull() || !(entry.key == key)) {
        entry.key = key;
        // At least one pixel each way, since an empty image is null and could not be painted on.
        entry.image = QImage(qMax(1, key.span), qMax(1, key.height), QImage::Format_ARGB32_Premultiplied);
        entry.image.fill(Qt::transparent);
        QPainter painter(&entry.image);
        draw(painter);
    }
    return entry.image;
}
