#pragma once

#include <QtGlobal>

// Paces DMX output at the configured rate on a coarser tick. The send slot advances by whole
// intervals and never lags more than one interval behind the clock, so a late tick sends at
// most once more instead of a burst.
//
// A level change of the marker schedule is known before it is due. A packet sent just before
// it would keep it off the wire for a whole interval, so that packet waits for the change
// instead (at most two intervals after the slot before it), and the slots then count on from
// the change. GUI thread only.
class DmxRatePacer
{
public:
    static constexpr int FastestIntervalMs = 23; // 44 packets per second, the fastest rate
    static constexpr int SlowestIntervalMs = 1000;

    // Milliseconds between packets for a rate in packets per second: 23 above 44, 1000 at 1
    // or less, else the larger of 23 and 1000 / rate.
    static int interval(int rate);

    // True when a send is due at nowMs; the slot then moves on. changed: the schedule applied
    // a level change since the last call; changeInMs: how long until its next one, negative
    // when none is scheduled.
    bool due(qint64 nowMs, int rate, bool changed = false, qint64 changeInMs = -1);

private:
    qint64 lastSendMs = -SlowestIntervalMs;
    bool waitingForChange = false;
    bool changeUnsent = false; // a change already applied never waits for the next one
};
