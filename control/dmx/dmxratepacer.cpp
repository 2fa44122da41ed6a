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

bool DmxRatePacer::due(qint64 nowMs, int rate)
{
    const int step = interval(rate);
    if (nowMs - lastSendMs < step)
        return false;
    lastSendMs = std::max(lastSendMs + step, nowMs - step);
    return true;
}
