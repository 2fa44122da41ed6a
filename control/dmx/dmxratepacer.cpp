#include "control/dmx/dmxratepacer.h"

#include <algorithm>

int DmxRatePacer::interval(int rate)
{
    if (rate > 44)
        return FastestIntervalMs;
    if (rate <= 1)
        return SlowestIntervalMs;
    return std::max(FastestIntervalMs, SlowestIntervalMs / rate);
}

bool DmxRatePacer::due(qint64 nowMs, int rate, bool changed, qint64 changeInMs)
{
    changeUnsent = changeUnsent || changed;
    const int step = interval(rate);
    if (nowMs - lastSendMs < step)
        return false;
    // Bounded by two intervals, so that a change that never comes (a paused cue) delays the
    // stream by less than one packet.
    const bool changeSoon = !changeUnsent && changeInMs > 0 && changeInMs < step && nowMs + changeInMs - lastSendMs <= 2 * step;
    if (changeSoon) {
        waitingForChange = true;
        return false;
    }
    lastSendMs = waitingForChange ? nowMs : std::max(lastSendMs + step, nowMs - step);
    waitingForChange = false;
    changeUnsent = false;
    return true;
}
