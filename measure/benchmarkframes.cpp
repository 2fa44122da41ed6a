#include "measure/benchmarkframes.h"

bool BenchmarkFrames::accept(qint64 ptsUs, qint64 arrival, qint64 frameDurationUs)
{
    if (ptsUs < 0) {
        ++framesWithoutTime;
        return false;
    }
    const qint64 threshold = frameDurationUs <= 0 ? 1000000 : frameDurationUs < 2002 ? 1000 : frameDurationUs / 2;
    if (lastPtsUs >= 0 && lastPtsUs - ptsUs > threshold) {
        ++discontinuities;
        window.clear();
        windowTimes.clear();
    } else if (windowTimes.contains(ptsUs) || (lastPtsUs >= 0 && ptsUs < lastPtsUs)) {
        ++duplicateFrames;
        return false;
    }
    window.push_back(ptsUs);
    windowTimes.insert(ptsUs);
    if (window.size() > size_t(WindowSize)) {
        windowTimes.remove(window.front());
        window.pop_front();
    }
    lastPtsUs = ptsUs;
    if (firstArrival < 0)
        firstArrival = arrival;
    if (lastArrival >= 0)
        arrivalGaps.append(arrival - lastArrival);
    lastArrival = arrival;
    ++uniqueFrames;
    return true;
}
