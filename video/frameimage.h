#pragma once

#include <QImage>
#include <QVideoFrame>

// A decoded frame as an upright image: the orientation the media file carries (the stream's
// rotation and mirroring combined with the frame's own) applied exactly once. Whether Qt's own
// conversion already turns the picture is found out once per process by converting a tiny
// probe frame, so the picture is never turned twice nor left unturned.
namespace FrameImage {

// Clockwise rotation in degrees (0, 90, 180 or 270) and mirroring that the frame should show.
int rotation(const QVideoFrame& frame);
bool mirrored(const QVideoFrame& frame);

// Whether QVideoFrame::toImage already applies the rotation and the mirroring.
bool qtAppliesRotation();
bool qtAppliesMirroring();

// The upright image; null for an invalid frame or one that cannot be converted. Decoded YUV
// and grey frames are converted by the processor (YuvFrameImage), others by Qt. Any thread.
QImage convert(const QVideoFrame& frame);

// Whether converting the frame is real work: anything but pixels in memory that an image can
// hold as they are (a decoded YUV picture, or one that lives on a graphics device). Safe to ask
// on any thread; the frame is not mapped.
bool costly(const QVideoFrame& frame);

// A frame holding a copy of the image, for images that enter the frame path.
QVideoFrame frame(const QImage& image);

}
