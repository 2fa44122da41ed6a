/*
 * Converts between timeline milliseconds and widget pixels and stacks the lanes from heights
 * summed once in the constructor; span and length are at least 1, so neither can cause a division
 * by zero.
 */
#include "timeline/timelinegeometry.h"

#include <cmath>

TimelineGeometry::TimelineGeometry(int width, qint64 lengthMs, double zoomFactor, double scroll, QList<bool> audioLanes)
    : spanPx(qMax(width - Left - RightMargin, 1))
    , lengthMs(qMax<qint64>(lengthMs, 1))
    , zoom(zoomFactor)
    , scroll(scroll)
    , audio(std::move(audioLanes))
{
    // Each entry is the sum of the pitches above it; an audio lane followed by another kind gives
    // 35, 117 and 167, the last being the marker row.
    int top = FirstLaneTop;
    for (bool isAudio : audio) {
        tops.append(top);
        top += isAudio ? AudioPitch : OtherPitch;
    }
    tops.append(top);
}

double TimelineGeometry::x(double ms) const
{
    // With a span of 1000, a length of 10000, zoom 2 and scroll 0.25, 5000 ms lies at 92 + 0.25 *
    // 2 * 1000 = 592.
    return Left + (ms / double(lengthMs) - scroll) * zoom * spanPx;
}

double TimelineGeometry::time(double px) const
{
    return ((px - Left) / spanPx / zoom + scroll) * double(lengthMs);
}

qint64 TimelineGeometry::at(double px) const
{
    const double ms = std::round(time(px));
    return qint64(qBound(0.0, ms, double(lengthMs)));
}

double TimelineGeometry::tolerance(double pixels) const
{
    return pixels * double(lengthMs) / zoom / spanPx;
}

int TimelineGeometry::yFor(int lane) const
{
    return tops.at(qBound(0, lane, laneCount()));
}

int TimelineGeometry::bodyHeight(int lane) const
{
    const bool isAudio = lane >= 0 && lane < laneCount() && audio.at(lane);
    return (isAudio ? AudioPitch : OtherPitch) - Gap;
}

int TimelineGeometry::laneAt(double y) const
{
    for (int i = 0; i < laneCount(); ++i) {
        if (tops.at(i) <= y && y < tops.at(i + 1))
            return i;
    }
    return laneCount();
}
