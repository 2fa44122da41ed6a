#include "recordingclock.h"

#include "pcmrecording.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 WindowFrames = PcmRecording::Rate / 2;

qint64 framesNs(qint64 frames)
{
    return frames * 1000000000LL / PcmRecording::Rate;
}

}

qint64 RecordingClock::frameNs(qint64 frame) const
{
    if (arrivals.empty())
        return 0;
    // A frame outside the arrivals (the ends of a take) is placed by the ones nearest to it.
    const qint64 centre = std::clamp(frame, arrivals.front().frames, arrivals.back().frames);
    const auto byFrames = [](const Arrival& arrival, qint64 frames) { return arrival.frames < frames; };
    const auto from = std::lower_bound(arrivals.begin(), arrivals.end(), centre - WindowFrames, byFrames);
    const auto to = std::lower_bound(from, arrivals.end(), centre + WindowFrames + 1, byFrames);
    qint64 origin = std::numeric_limits<qint64>::max();
    for (auto arrival = from; arrival != to; ++arrival)
        origin = std::min(origin, arrival->ns - framesNs(arrival->frames));
    return origin + framesNs(frame);
}
