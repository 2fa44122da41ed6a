#pragma once

#include <QtGlobal>

// Paces DMX output at the configured rate on a coarser tick. The send slot advances by whole
// intervals and never lags more than one interval behind the clock, so a late tick sends at
// most once more instead of a burst. GUI thread only.
class DmxRatePacer
{
public:
    static constexpr int FastestIntervalMs = 23; // 44 packets per second, the fastest rate
    static constexpr int SlowestIntervalMs = 1000;

    // Milliseconds between packets for a rate in packets per second: 23 above 44, 1000 at 1
    // or less, else the larger of 23 and 1000 / rate.
    static int interval(int rate);

    // True when a send is due at nowMs; the slot then moves on.
    bool due(qint64 nowMs, int rate);

private:
    qint64 lastSendMs = -SlowestIntervalMs;
};
