#pragma once

// When each frame of a monitor recording left the sink, on the monotonic clock. A null sink
// does not keep exact time: with a low-latency stream playing into it (the show program's) it
// has run several hundred ppm fast, so a single origin for a whole take put a long take's early
// sounds tens of milliseconds early. Each frame is placed by the arrivals of the recording
// around it instead: frame n left the sink n / 48 kHz after the earliest origin
// (time - frames / 48 kHz) that the arrivals within half a second of it show.

#include <QtGlobal>

#include <vector>

class RecordingClock
{
public:
    // The recording held `frames` frames at monotonic time `ns`.
    struct Arrival
    {
        qint64 ns = 0;
        qint64 frames = 0;
    };

    RecordingClock() = default;
    // Arrivals in the order they were seen; frame counts never fall.
    explicit RecordingClock(std::vector<Arrival> arrivals) : arrivals(std::move(arrivals)) { }

    bool valid() const { return !arrivals.empty(); }
    // Monotonic time at which `frame` left the sink; 0 without arrivals.
    qint64 frameNs(qint64 frame) const;

private:
    std::vector<Arrival> arrivals;
};
