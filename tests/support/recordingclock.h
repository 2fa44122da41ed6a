#pragma once

// When each frame of a monitor recording left the sink, on the monotonic clock. A null sink
// does not keep exact time: with a low-latency stream playing into it (the show program's) it
// has run several hundred ppm fast, so a single origin for a whole take put a long take's early
// sounds tens of milliseconds early. Each frame is placed by the arrivals of the recording
// around it instead: frame n left the sink n / 48 kHz after the earliest origin
// (time - frames / 48 kHz) that the arrivals within half a second of it show, leaving out the
// earliest twentieth of them. Arrivals come late by however long the reader waited, but now
// and then one comes early: on a loaded machine the monitor handed over 20 ms in one read,
// 17 ms ahead of the frames around it, and nothing for the next 34 ms. Taken as the origin,
// that one arrival put every frame within half a second of it as much too early, and a GO's
// first sound before the GO itself, so the GO counted as never heard.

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
