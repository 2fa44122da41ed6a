#include "video/videocompositor.h"

#include "video/frameimage.h"
#include "video/videolayout.h"

#include <QPainter>
#include <QThread>

#include <algorithm>

quint64 VideoCompositor::serial = 0;

VideoCompositor::VideoCompositor(VideoRole role)
    : servedRole(role)
{
}

VideoCompositor::~VideoCompositor() = default;

void VideoCompositor::changed()
{
    if (onChanged)
        onChanged();
}

void VideoCompositor::acceptFrame(const QVideoFrame& frame)
{
    Q_ASSERT(QThread::isMainThread());
    if (frame.isValid()) {
        auto held = std::make_shared<Picture>();
        held->frame = frame;
        held->startTime = frame.startTime();
        held->serial = ++serial;
        picture = std::move(held);
        ++acceptedFrames;
    } else {
        picture.reset();
    }
    changed();
    if (onFrame)
        onFrame(frame);
}

bool VideoCompositor::hasFrame() const
{
    return picture && (picture->frame.isValid() || !picture->image.isNull());
}

quint64 VideoCompositor::heldSerial() const
{
    return picture ? picture->serial : 0;
}

QImage VideoCompositor::currentImage()
{
    if (!picture)
        return {};
    if (!picture->converted) {
        picture->image = FrameImage::convert(picture->frame);
        picture->frame = QVideoFrame();
        ++picture->conversions;
        picture->converted = true;
        ++imageConversions;
    }
    return picture->image;
}

double VideoCompositor::effectiveLevel() const
{
    if (!outgoingFrame.isValid())
        return fadeLevel;
    return fadeLevel * blendProgress + (1.0 - blendProgress) * outgoingLevel;
}

QImage VideoCompositor::displayedImage()
{
    const QImage base = currentImage();
    if (!outgoingFrame.isValid() || base.isNull())
        return base;
    QImage out = FrameImage::convert(outgoingFrame).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull() && out.size() != base.size())
        out = out.scaled(base.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage result(base.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return base;
    result.fill(Qt::transparent);
    const double p = blendProgress;
    const double total = std::max(effectiveLevel(), 0.00001);
    // The painter's additive mode with an opacity clips the unweighted sum before weighting it,
    // which would darken a mix of two bright pictures; the current picture is weighted first.
    QImage current(base.size(), QImage::Format_ARGB32_Premultiplied);
    if (current.isNull())
        return base;
    current.fill(Qt::transparent);
    {
        QPainter weighting(&current);
        weighting.setOpacity(p * fadeLevel / total);
        weighting.drawImage(0, 0, base);
    }
    QPainter painter(&result);
    painter.setOpacity((1.0 - p) * outgoingLevel / total);
    painter.drawImage(0, 0, out);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(1.0);
    painter.drawImage(0, 0, current);
    painter.end();
    return result;
}

void VideoCompositor::copyFrameFrom(const VideoCompositor& other)
{
    if (other.picture && other.picture != picture)
        ++acceptedFrames;
    picture = other.picture;
    setBlendFrame(other.outgoingFrame, other.blendProgress, other.transitionKey, other.outgoingLevel);
    changed();
}

const QJsonObject& VideoCompositor::normalised(const QJsonObject& record)
{
    if (!compositionNormalised || record != lastComposition) {
        lastComposition = record;
        normalisedComposition = VideoLayout::normalise(record);
        compositionNormalised = true;
    }
    return normalisedComposition;
}

void VideoCompositor::setComposition(const QJsonObject& record, QSize size)
{
    const QJsonObject& clean = normalised(record);
    if (clean == shownComposition && size == shownCanvasSize)
        return;
    shownComposition = clean;
    shownCanvasSize = size;
    changed();
}

bool VideoCompositor::framePrepared(const QVideoFrame& frame) const
{
    if (!frame.isValid() || !picture)
        return false;
    if (picture->frame == frame)
        return true;
    if (!picture->converted)
        return false;
    // A converted picture has released its frame, so only the start time can tell.
    return picture->startTime == frame.startTime();
}

void VideoCompositor::setBlendFrame(const QVideoFrame& outgoing, double progress, const QString& key, double level)
{
    const bool unchanged = level == outgoingLevel && key == transitionKey
        && outgoing.isValid() == outgoingFrame.isValid() && outgoing.startTime() == outgoingFrame.startTime()
        && progress == blendProgress;
    if (unchanged)
        return;
    transitionKey = key;
    outgoingLevel = level;
    outgoingFrame = outgoing;
    blendProgress = progress;
    lastRequestSerial = -1;
    changed();
}
