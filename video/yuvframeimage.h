#pragma once

#include <QImage>
#include <QVideoFrame>

// The pixels of a decoded YUV or grey frame as an opaque image, converted by the processor
// (libswscale) with the frame's colour space and range, in the frame's own orientation. Qt's
// own conversion may go through a graphics context made for the calling thread, which is slow
// to make and slow to read back on a software renderer; this one costs a few milliseconds on
// any thread.
namespace YuvFrameImage {

// Null when the frame's format is not one of those converted here, or the frame cannot be read.
QImage convert(const QVideoFrame& frame);

}
