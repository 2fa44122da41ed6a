#pragma once

#include <QList>
#include <QSet>
#include <QtGlobal>

#include <deque>

// The frame-cadence counters of one received frame stream, by presentation time: new frames,
// duplicates, frames without a time, discontinuities, and the arrival gaps between new frames.
class BenchmarkFrames
{
public:
    static constexpr int WindowSize = 512;

    // True when the frame is new. A negative time counts as a frame without time. A step back
    // beyond the threshold (half a frame; 1 ms under 2002 us; 1 s for an unknown duration) is a
    // discontinuity and starts anew; otherwise a time seen recently or earlier is a duplicate.
    bool accept(qint64 ptsUs, qint64 arrival, qint64 frameDurationUs);

    qint64 uniqueFrames = 0;
    qint64 duplicateFrames = 0;
    qint64 framesWithoutTime = 0;
    qint64 discontinuities = 0;
    qint64 lastPtsUs = -1;
    qint64 firstArrival = -1;
    qint64 lastArrival = -1;
    QList<qint64> arrivalGaps;

private:
    std::deque<qint64> window;
    QSet<qint64> windowTimes;
};
