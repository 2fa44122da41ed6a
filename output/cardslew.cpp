/*
 * Computes a stream frame's shift from a queue of straight-line moves ordered by start frame.
 * Lookups pick the segment holding the frame and let it work out its position or whether it stands
 * still. moveTo() starts each move from the shift already in force, so consecutive moves join up.
 */
#include "output/cardslew.h"

#include <algorithm>
#include <cstdlib>

qint64 CardSlew::Segment::arrival() const
{
    if (speed == 0)
        return start;
    // Rounds up: a distance of 10 at speed 4 passes 4 and 8 and arrives on the third frame.
    const qint64 distance = std::llabs(to - from);
    return start + (distance + speed - 1) / speed;
}

// Frames before the segment's start (those of moves forgotten) take where it starts.
qint64 CardSlew::Segment::at(qint64 frame) const
{
    if (frame < start)
        return from;
    // Testing arrival first keeps the product below under the full distance, so the shift cannot
    // overshoot `to`.
    if (frame >= arrival())
        return to;
    const qint64 moved = (frame - start) * speed;
    return to > from ? from + moved : from - moved;
}

bool CardSlew::Segment::standsOnGrid(qint64 frame) const
{
    if (frame < start)
        return from % Unit == 0;
    // A moving shift that merely crosses a whole frame does not count as standing.
    return frame >= arrival() && to % Unit == 0;
}

const CardSlew::Segment* CardSlew::segmentOf(qint64 frame) const
{
    if (segments.empty())
        return nullptr;
    auto after = std::upper_bound(segments.begin(), segments.end(), frame,
                                  [](qint64 value, const Segment& segment) { return value < segment.start; });
    return after == segments.begin() ? &segments.front() : &*(after - 1);
}

qint64 CardSlew::at(qint64 frame) const
{
    const Segment* segment = segmentOf(frame);
    return segment ? segment->at(frame) : 0;
}

bool CardSlew::onGrid(qint64 frame) const
{
    const Segment* segment = segmentOf(frame);
    return !segment || segment->standsOnGrid(frame);
}

// A segment's frames stand on the grid from its first one that does, up to the next segment.
bool CardSlew::onGrid(qint64 first, qint64 end) const
{
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        const qint64 from = i == 0 ? first : std::max(first, segment.start);
        const qint64 until = i + 1 < segments.size() ? std::min(end, segments[i + 1].start) : end;
        if (from >= until)
            continue;
        // A range beginning before the first segment can stand at `from` there and still start
        // moving inside it, so the segment's start is tested too.
        if (!segment.standsOnGrid(from) || (from < segment.start && segment.start < until && !segment.standsOnGrid(segment.start)))
            return false;
    }
    return true;
}

void CardSlew::moveTo(qint64 frame, qint64 target, qint64 speed)
{
    // Read before the removal below, which may drop the very segment that defines this value.
    const qint64 from = at(frame);
    while (!segments.empty() && segments.back().start >= frame)
        segments.pop_back();
    segments.push_back({ frame, from, target, speed });
    if (segments.size() > SegmentLimit)
        segments.pop_front();
}

void CardSlew::forgetBefore(qint64 frame)
{
    // The last segment stays, since an empty queue means shift 0. With starts 0, 100 and 200,
    // forgetting before 150 drops only the first.
    while (segments.size() > 1 && segments[1].start <= frame)
        segments.pop_front();
}
