#pragma once

#include <QJsonObject>
#include <QSize>
#include <QVideoFrame>

// What a GPU preview drew last: the picture by its serial, at which size, with which
// composition, fade and crossfade. The same again need not be drawn again.
struct GpuRenderedPicture
{
    quint64 serial = 0;
    QSize size;
    QJsonObject composition;
    QVideoFrame outgoing;
    double fade = -1.0;
    double progress = -1.0;
    double outgoingLevel = -1.0;
    bool operator==(const GpuRenderedPicture&) const = default;
};
