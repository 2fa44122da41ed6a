#include "recordingclock.h"

#include "pcmrecording.h"

#include <algorithm>

namespace {

constexpr qint64 WindowFrames = PcmRecording::Rate / 2;
// The share of the arrivals around a frame that may have come early: one in this many.
constexpr qsizetype EarlyShare = 20;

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
    std::vector<qint64> origins;
    origins.reserve(size_t(to - from) + 1);
    for (auto arrival = from; arrival != to; ++arrival)
        origins.push_back(arrival->ns - framesNs(arrival->frames));
    // None within the window (the monitor handed over a second or more at once): the arrival
    // after the frame places it.
    if (origins.empty())
        origins.push_back(to->ns - framesNs(to->frames));
    const auto kept = origins.begin() + qsizetype(origins.size()) / EarlyShare;
    std::nth_element(origins.begin(), kept, origins.end());
    return *kept + framesNs(frame);
}
