#pragma once

#include <QImage>
#include <QJsonObject>
#include <QRectF>
#include <QSize>
#include <QSizeF>

class QPainter;

// The composition record of a cue ("videoLayout"): crop, rotation, fit, shift, background and
// video effects. Every consumer works on the normalised copy, never on stored values, so a
// hand-edited project cannot push the drawing outside its ranges. Stateless; any thread.
namespace VideoLayout {

// Where the shown part of a source lands: `source` in source pixels, `target` unrotated in the
// destination; a drawer rotates `target` about its centre. Both are zero when nothing shows.
struct Geometry
{
    QRectF source;
    QRectF target;
};

QJsonObject normalise(const QJsonObject& layout);
Geometry geometry(QSizeF source, QRectF target, const QJsonObject& layout);
bool hasVideo(const QJsonObject& cue);
// Cue first, project second: the raster of the output the cue names, else 1920 x 1080.
QSize configuredCanvas(const QJsonObject& cue, const QJsonObject& project);

// Draws the picture into `rect` as the record says. `fade` 1 is full, 0 gone; `alpha` lets the
// destination become transparent, which happens only together with the record's noBackground.
// The painter's state is unchanged afterwards and nothing is drawn outside `rect`.
void paint(QPainter& painter, const QRectF& rect, const QImage& image, const QJsonObject& layout,
           double fade, bool alpha);
// A width x height composition: straight ARGB32 when transparent, else RGB32. Returns the input
// itself, uncopied, when the composition would not change it; null for sizes below 1.
QImage raster(const QImage& image, int width, int height, double fade, const QJsonObject& layout,
              bool alpha);

}
