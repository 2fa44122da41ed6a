#pragma once

#include <QList>
#include <QSet>
#include <QtGlobal>

#include <deque>

// The cadence counters of one stream of video frames, by presentation time: new frames,
// repeats, frames without a time, backward jumps (loop or source restarts), and the arrival
// intervals of the new frames. Every measurement of the program counts its frames with it.
// Presentation times are microseconds (negative: unknown), arrival times milliseconds of the
// caller's monotonic clock, the period microseconds (0: unknown).
class BenchmarkFrames
{
public:
    static constexpr int WindowSize = 512;

    // True when the frame counts as new; false for a repeat or a late frame.
    bool accept(qint64 pts, qint64 arrivalMs, qint64 period);

    qint64 frames = 0;
    qint64 accepted = 0;
    qint64 duplicates = 0;
    qint64 unknownPts = 0;
    qint64 discontinuities = 0;
    qint64 lastPts = -1;
    qint64 firstArrivalMs = -1;
    qint64 lastArrivalMs = -1;
    QSet<qint64> recentPts;
    std::deque<qint64> recentOrder;
    QList<double> intervalsMs;

private:
    static qint64 tolerance(qint64 period);
    bool isRepeat(qint64 pts) const;
    void remember(qint64 pts);
    void countArrival(qint64 arrivalMs);
};
