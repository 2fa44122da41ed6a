#pragma once

// Every time the audience test compares (commands, answers, recording start) is read from the
// one monotonic clock, in nanoseconds.

#include <QtGlobal>

#include <chrono>
#include <thread>

namespace MonotonicClock {

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void sleepUntilNs(qint64 deadlineNs)
{
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs)));
}

inline double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

}
