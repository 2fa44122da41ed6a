// The CPU form of composition, the reference that every fallback path shares.
#include "video/videolayout.h"

#include "video/videoeffects.h"

#include <QJsonArray>
#include <QPainter>

#include <cmath>

namespace {

double level(double fade)
{
    // NaN and infinity count as fully faded out.
    if (!std::isfinite(fade) || fade <= 0.0)
        return 0.0;
    return fade > 1.0 ? 1.0 : fade;
}

bool transparentResult(const QJsonObject& record, bool alpha)
{
    // Both sides have to agree: the caller must accept alpha and the record must ask for no
    // background. In every other case the result is opaque.
    return alpha && record.value(QLatin1StringView("noBackground")).toBool();
}

// Places the source part of the picture: translate to the target's centre, turn, and draw
// into a rectangle of the target's size centred on the origin.
void drawPlaced(QPainter& painter, const QImage& image, const QRectF& area, const QJsonObject& record)
{
    // The image's own pixel size is the source size, so the source rectangle can go straight to
    // drawImage.
    const VideoLayout::Geometry g = VideoLayout::geometry(image.size(), area, record);
    if (g.target.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The order matters: moving the origin to the centre before turning makes the picture rotate
    // about its own middle instead of the canvas corner.
    painter.translate(g.target.center());
    painter.rotate(record.value(QLatin1StringView("rotation")).toDouble());
    const QRectF placed(-g.target.width() / 2.0, -g.target.height() / 2.0, g.target.width(), g.target.height());
    painter.drawImage(placed, image, g.source);
    painter.restore();
}

// Effects run over the whole canvas, the transparent surroundings included, so a blur softens
// the picture's edges into the background as it does on the GPU.
void paintWithEffects(QPainter& painter, const QRectF& rect, const QImage& image, const QJsonObject& record,
                      const VideoEffects::Program& program, bool transparent, double fadeLevel)
{
    // Fractional sizes round up, so a width of 640.4 gets a buffer of 641 pixels that is scaled
    // back into the rectangle when drawn. The lower bound of 1 avoids a null image for an empty
    // rectangle.
    const int width = std::max(1, int(std::ceil(rect.width())));
    const int height = std::max(1, int(std::ceil(rect.height())));
    QImage off(width, height, QImage::Format_ARGB32_Premultiplied);
    if (off.isNull())
        return;
    // A new QImage holds uninitialised memory, and the picture need not cover all of it.
    off.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the effects read the image and the variable is
        // replaced.
        QPainter offPainter(&off);
        drawPlaced(offPainter, image, QRectF(0, 0, width, height), record);
    }
    off = VideoEffects::run(off, program);
    painter.save();
    // Only a transparent result fades here; paint darkens an opaque one after this returns.
    if (transparent)
        painter.setOpacity(fadeLevel);
    painter.drawImage(rect, off);
    painter.restore();
}

// Tells whether composing would give back the input. Expects a normalised record, so full turns
// have already become 0. The fit is not looked at, because with equal sizes and no crop or
// rotation both fits scale by 1.
bool passThrough(const QImage& image, int width, int height, double fade, const QJsonObject& record,
                 bool transparent)
{
    // The raw fade is compared, so 1.5 takes the long way although it draws like 1.
    if (!record.value(QLatin1StringView("effects")).toArray().isEmpty() || fade != 1.0)
        return false;
    for (const char* key : {"rotation", "cropTop", "cropBottom", "cropLeft", "cropRight", "shiftX", "shiftY"}) {
        if (record.value(QLatin1StringView(key)).toDouble() != 0.0)
            return false;
    }
    // An RGB32 picture of the full size hides the background completely, which is why its colour
    // plays no part in this test.
    const QImage::Format wanted = transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return image.width() == width && image.height() == height && image.format() == wanted;
}

} // namespace

namespace VideoLayout {

void paint(QPainter& painter, const QRectF& rect, const QImage& image, const QJsonObject& layout,
           double fade, bool alpha)
{
    const QJsonObject record = normalise(layout);
    const bool transparent = transparentResult(record, alpha);
    const double fadeLevel = level(fade);

    painter.save();
    // Intersecting keeps a clip the caller has already set.
    painter.setClipRect(rect, Qt::IntersectClip);
    // Source mode replaces the pixels. Blending a transparent fill over them would leave the old
    // content standing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (transparent)
        painter.fillRect(rect, Qt::transparent);
    else if (record.value(QLatin1StringView("noBackground")).toBool())
        painter.fillRect(rect, Qt::black);
    else
        painter.fillRect(rect, QColor::fromString(record.value(QLatin1StringView("background")).toString()));
    // Back to blending, otherwise transparent parts of the picture would erase the background just
    // painted.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // A null image still leaves the filled background, and the fade below still applies to it.
    if (!image.isNull()) {
        const VideoEffects::Program program = VideoEffects::program(record.value(QLatin1StringView("effects")).toArray());
        if (!program.isEmpty()) {
            paintWithEffects(painter, rect, image, record, program, transparent, fadeLevel);
        } else {
            painter.save();
            if (transparent)
                painter.setOpacity(fadeLevel);
            drawPlaced(painter, image, rect, record);
            painter.restore();
        }
    }
    // An opaque result fades to black, a transparent one through its opacity; never both.
    if (!transparent && fadeLevel < 1.0)
        painter.fillRect(rect, QColor(0, 0, 0, int((1.0 - fadeLevel) * 255.0 + 0.5)));
    painter.restore();
}

QImage raster(const QImage& image, int width, int height, double fade, const QJsonObject& layout, bool alpha)
{
    if (width < 1 || height < 1)
        return {};
    const QJsonObject record = normalise(layout);
    const bool transparent = transparentResult(record, alpha);
    if (passThrough(image, width, height, fade, record, transparent))
        return image;
    // The buffer starts uninitialised; paint fills the whole rectangle before it blends anything.
    QImage result(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.isNull())
        return {};
    QPainter painter(&result);
    paint(painter, QRectF(0, 0, width, height), image, record, fade, alpha);
    painter.end();
    return result;
}

}
