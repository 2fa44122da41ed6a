/*
 * Tries YuvFrameImage first and falls back to Qt's toImage, then turns and mirrors whatever the
 * chosen conversion left undone. After the first route both steps are done here; after the second
 * only those that the probes show Qt to skip.
 */
#include "video/frameimage.h"

#include "video/yuvframeimage.h"

#include <QTransform>
#include <QVideoFrameFormat>

namespace {

// Two pixels side by side, red then blue, so both a quarter turn and a mirror show.
QVideoFrame probeFrame()
{
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 0, 255));
    return QVideoFrame(image);
}

bool probeRotation()
{
    QVideoFrame frame = probeFrame();
    frame.setRotation(QtVideo::Rotation::Clockwise90);
    return frame.toImage().size() == QSize(1, 2);
}

bool probeMirroring()
{
    QVideoFrame frame = probeFrame();
    frame.setMirrored(true);
    const QImage image = frame.toImage();
    // Mirroring puts the blue pixel on the left, so little red there means Qt did it. A failed
    // conversion counts as not mirrored.
    return !image.isNull() && qRed(image.pixel(0, 0)) < 128;
}

} // namespace

namespace FrameImage {

int rotation(const QVideoFrame& frame)
{
    const int stream = int(frame.surfaceFormat().rotation());
    // A stream at 270 and a frame at 180 make 450, which wraps to 90.
    return (stream + int(frame.rotation())) % 360;
}

bool mirrored(const QVideoFrame& frame)
{
    // Two mirrorings cancel out, so the picture is mirrored only when exactly one flag is set.
    return frame.surfaceFormat().isMirrored() != frame.mirrored();
}

bool qtAppliesRotation()
{
    static const bool applies = probeRotation();
    return applies;
}

bool qtAppliesMirroring()
{
    static const bool applies = probeMirroring();
    return applies;
}

QImage convert(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return {};
    QImage image = YuvFrameImage::convert(frame);
    const bool ownConversion = !image.isNull();
    if (!ownConversion)
        image = frame.toImage();
    if (image.isNull())
        return image;
    const int degrees = rotation(frame);
    if (degrees != 0 && (ownConversion || !qtAppliesRotation()))
        image = image.transformed(QTransform().rotate(degrees), Qt::FastTransformation);
    // Comes after the turn, since swapping the two steps gives a different picture at 90 and 270
    // degrees.
    if (mirrored(frame) && (ownConversion || !qtAppliesMirroring()))
        image = image.mirrored(true, false);
    return image;
}

bool costly(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return false;
    return frame.handleType() != QVideoFrame::NoHandle
        || QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat()) == QImage::Format_Invalid;
}

QVideoFrame frame(const QImage& image)
{
    return image.isNull() ? QVideoFrame() : QVideoFrame(image);
}

}
