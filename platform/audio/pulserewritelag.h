#pragma once

#include <QtGlobal>

#include <algorithm>
#include <array>

namespace SoundCard {

// How long the sound server lately took to take what a stream asked of it, from the round trips
// of its last few timing reports. The server takes a rewrite on the same path a report request
// goes (its main loop, then the device's thread), so on a loaded machine the two wait alike; the
// longest of the recent ones is what a head placed on the card must stay ahead of. Routine
// figures of the reports themselves (the latency they state) say nothing of that wait.
class PulseRewriteLag
{
public:
    // Round trips kept: about eight seconds of reports asked every ProbeIntervalMs.
    static constexpr int Kept = 64;

    void add(qint64 roundTripUs)
    {
        recent[next] = std::max<qint64>(0, roundTripUs);
        next = (next + 1) % Kept;
        count = std::min(count + 1, Kept);
    }

    // The longest recent round trip; 0 while none was measured.
    qint64 highUs() const
    {
        return count == 0 ? 0 : *std::max_element(recent.begin(), recent.begin() + count);
    }

private:
    std::array<qint64, Kept> recent {};
    int next = 0;
    int count = 0;
};

}
