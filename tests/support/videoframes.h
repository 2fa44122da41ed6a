#pragma once

// Decoded-looking frames for the canvas and GPU surface tests: a picture, or one colour, with
// the start time a sink would give it.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QVideoFrame>

namespace VideoFrames {

// A start time below 0 leaves the frame without one.
inline QVideoFrame frameOf(const QImage& image, qint64 startTime = -1)
{
    QVideoFrame frame(image);
    if (startTime >= 0)
        frame.setStartTime(startTime);
    return frame;
}

inline QVideoFrame frameOf(QColor colour, qint64 startTime = -1, QSize size = QSize(64, 36))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return frameOf(image, startTime);
}

}
