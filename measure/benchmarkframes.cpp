#include "measure/benchmarkframes.h"

bool BenchmarkFrames::accept(qint64 pts, qint64 arrivalMs, qint64 period)
{
    ++frames;
    if (pts < 0) {
        // A frame without a time still arrived: it counts, but cannot be told from a repeat.
        ++unknownPts;
        countArrival(arrivalMs);
        return true;
    }
    if (lastPts >= 0 && lastPts - pts > tolerance(period)) {
        // Far behind the last frame: the source started again, so a new window begins.
        ++discontinuities;
        recentPts.clear();
        recentOrder.clear();
    } else if (isRepeat(pts)) {
        ++duplicates;
        return false;
    }
    remember(pts);
    countArrival(arrivalMs);
    return true;
}

// How far back a frame may lie and still be a late frame rather than a restart: half the
// medium's period, at least 1 ms; a second when the period is unknown.
qint64 BenchmarkFrames::tolerance(qint64 period)
{
    if (period <= 0)
        return 1000000;
    if (period <= 2001)
        return 1000;
    return period / 2;
}

bool BenchmarkFrames::isRepeat(qint64 pts) const
{
    return recentPts.contains(pts) || (lastPts >= 0 && pts < lastPts && !recentPts.isEmpty());
}

void BenchmarkFrames::remember(qint64 pts)
{
    recentPts.insert(pts);
    recentOrder.push_back(pts);
    if (recentOrder.size() > size_t(WindowSize)) {
        recentPts.remove(recentOrder.front());
        recentOrder.pop_front();
    }
    lastPts = pts;
}

void BenchmarkFrames::countArrival(qint64 arrivalMs)
{
    ++accepted;
    if (firstArrivalMs < 0)
        firstArrivalMs = arrivalMs;
    if (lastArrivalMs >= 0)
        intervalsMs.append(double(arrivalMs - lastArrivalMs));
    lastArrivalMs = arrivalMs;
}
