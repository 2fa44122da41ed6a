#include "control/playerclock.h"

#include <algorithm>

void PlayerClock::follow(const Report& report, qint64 nowMs)
{
    if (!continues(report)) {
        last = report;
        forget();
        heldMs = report.positionMs;
        return;
    }
    heldMs = positionAt(nowMs);
    // A position that a command set stands until a report moves it.
    if (!report.playing) {
        forget();
    } else if (last.playing && report.positionMs > last.positionMs) {
        newest = (newest + 1) % Kept;
        kept[newest] = {report.positionMs - nowMs, nowMs};
        keptCount = std::min(keptCount + 1, Kept);
    }
    last = report;
}

qint64 PlayerClock::runningAt(qint64 nowMs) const
{
    if (keptCount == 0)
        return last.positionMs;
    // The ring is filled from slot 0 on, so the valid entries are the first keptCount ones
    // until it is full, and all of them after.
    const qint64 latestMs = kept[newest].seenMs;
    qint64 lead = kept[newest].leadMs;
    for (int i = 0; i < keptCount; ++i) {
        if (latestMs - kept[i].seenMs <= KeptForMs)
            lead = std::max(lead, kept[i].leadMs);
    }
    return std::clamp(nowMs + lead, last.positionMs, last.positionMs + ReachMs);
}

qint64 PlayerClock::positionAt(qint64 nowMs) const
{
    return std::max(heldMs, runningAt(nowMs));
}

bool PlayerClock::runsAt(qint64 nowMs) const
{
    return keptCount > 0 && runningAt(nowMs) < last.positionMs + ReachMs;
}

void PlayerClock::forget()
{
    keptCount = 0;
    newest = -1;
}

bool PlayerClock::continues(const Report& report) const
{
    return report.generation == last.generation && report.seekCount == last.seekCount
        && report.positionMs >= last.positionMs;
}
