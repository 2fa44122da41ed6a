/*
 * Keeps the picture, composition record, fade level and crossfade state that a back end draws
 * from, and reports through changed() when they are replaced. A frame enters through acceptFrame
 * as a new Picture and stays a video frame until currentImage first needs its pixels.
 * copyFrameFrom shares that same Picture with a second compositor, so a conversion made by one
 * serves both. The setters compare with the held value first, so repeating a value causes no
 * repaint.
 */
#include "video/videocompositor.h"

#include "video/crossfadeimage.h"
#include "video/frameimage.h"
#include "video/videolayout.h"

#include <QPainter>
#include <QThread>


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
        // Another compositor may share the held Picture, so a new frame gets a new one instead of
        // overwriting it.
        auto held = std::make_shared<Picture>();
        held->frame = frame;
        held->startTime = frame.startTime();
        held->serial = ++serial;
        picture = std::move(held);
        ++acceptedFrames;
    } else {
        clearPicture();
    }
    changed();
    if (onFrame)
        onFrame(frame);
}

bool VideoCompositor::hasFrame() const
{
    return picture && (picture->frame.isValid() || !picture->image.isNull());
}

void VideoCompositor::clearPicture()
{
    picture.reset();
    ++sequence;
}

quint64 VideoCompositor::heldSerial() const
{
    return picture ? picture->serial : 0;
}

QImage VideoCompositor::currentImage()
{
    if (!picture)
        return {};
    // The flag is tested, not the image: after a failed conversion the frame is gone too, so there
    // is nothing to retry.
    if (!picture->converted)
        storeConversion(FrameImage::convert(picture->frame));
    return picture->image;
}

void VideoCompositor::storeConversion(const QImage& image)
{
    picture->image = image;
    picture->frame = QVideoFrame();
    ++picture->conversions;
    picture->converted = true;
    ++imageConversions;
}

double VideoCompositor::effectiveLevel() const
{
    if (!outgoingFrame.isValid())
        return fadeLevel;
    // With fadeLevel 1.0, outgoingLevel 0.5 and progress 0.25 this gives 0.25 + 0.75 * 0.5 =
    // 0.625.
    return fadeLevel * blendProgress + (1.0 - blendProgress) * outgoingLevel;
}

void VideoCompositor::setFadeLevel(double level)
{
    if (level == fadeLevel)
        return;
    fadeLevel = level;
    changed();
}

QImage VideoCompositor::displayedImage()
{
    const QImage base = currentImage();
    if (!outgoingFrame.isValid() || base.isNull())
        return base;
    // Only the held picture caches its conversion; the outgoing frame is converted again on each
    // call.
    return CrossfadeImage::compose(base, FrameImage::convert(outgoingFrame), blendProgress, fadeLevel, outgoingLevel);
}

void VideoCompositor::copyFrameFrom(const VideoCompositor& other)
{
    // Copying the same picture again is not counted as another accepted frame.
    if (other.picture && other.picture != picture)
        ++acceptedFrames;
    if (other.picture)
        picture = other.picture;
    else
        clearPicture();
    setBlendFrame(other.outgoingFrame, other.blendProgress, other.transitionKey, other.outgoingLevel);
    changed();
}

const QJsonObject& VideoCompositor::normalised(const QJsonObject& record)
{
    // An empty record equals the initial lastComposition, so without the flag it would return a
    // form that was never normalised.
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
    // Normalised forms are compared, so records that normalise alike do not repaint.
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
    // Frames are compared by validity and start time only, not by their pixels.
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
