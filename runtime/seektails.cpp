/*
 * Holds tails oldest first and gathers their changes in one flag, which expire() reports and
 * lowers, so its caller can skip rebuilding unchanged records.
 */
#include "runtime/seektails.h"

#include <algorithm>

void SeekTails::add(const QJsonArray& records, qint64 nowMs)
{
    if (records.isEmpty())
        return;
    if (tails.size() >= Capacity) {
        tails.pop_front();
        ++dropped;
    }
    tails.push_back({ records, nowMs });
    changed = true;
}

bool SeekTails::expire(qint64 nowMs)
{
    // A tail added at 1000 stays through 1500 and goes at 1501.
    const auto old = std::remove_if(tails.begin(), tails.end(), [nowMs](const Tail& tail) {
        // A clock that started over (a stop) stands before every tail.
        return nowMs - tail.sinceMs > KeptMs || nowMs < tail.sinceMs;
    });
    // Must come before the erase, which invalidates `old`.
    changed = changed || old != tails.end();
    tails.erase(old, tails.end());
    return std::exchange(changed, false);
}

void SeekTails::clear()
{
    // Clearing an empty list raises no change, but one still unreported stays raised.
    changed = changed || !tails.empty();
    tails.clear();
}

void SeekTails::appendTo(QJsonArray& records) const
{
    for (const Tail& tail : tails) {
        for (const QJsonValue& record : tail.records)
            records.append(record);
    }
}
