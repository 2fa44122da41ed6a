#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace SoundCard {

// How long the sound server lately took to take what a stream asked of it, from the round trips
// of its timing reports. The server takes a rewrite on the same path a report request goes (its
// main loop, then the device's thread), so on a loaded machine the two wait alike; the longest
// recent one is what a head placed on the card must stay ahead of. Routine figures of the
// reports themselves (the latency they state) say nothing of that wait.
//
// Recent counts in time, not in answers: a stream asks for a report after every rewrite, and
// while a cue plays that is several times a second, so a window of the last few dozen answers
// forgot a long wait within seconds and the next GO's head was placed too close and cut. The
// longest round trip stands for HoldNs whatever came after it, then fades by half every
// HalfLifeNs until a longer one (or the faded figure's equal) takes its place.
class PulseRewriteLag
{
public:
    static constexpr qint64 HoldNs = 10'000'000'000;
    static constexpr qint64 HalfLifeNs = 10'000'000'000;

    // A round trip that came back at `nowNs` (steady clock).
    void add(qint64 roundTripUs, qint64 nowNs)
    {
        const qint64 us = std::max<qint64>(0, roundTripUs);
        if (us >= highUs(nowNs)) {
            peakUs = us;
            peakNs = nowNs;
        }
    }

    // The longest recent round trip as it stands at `nowNs`; 0 while none was measured.
    qint64 highUs(qint64 nowNs) const
    {
        const qint64 fadingNs = nowNs - peakNs - HoldNs;
        if (fadingNs <= 0)
            return peakUs;
        return qint64(double(peakUs) * std::exp2(-double(fadingNs) / double(HalfLifeNs)));
    }

private:
    qint64 peakUs = 0;
    qint64 peakNs = 0;
};

}
