#pragma once

#include <QtGlobal>

#include <deque>

// How far a sound card's frames lie off the exact grid of its rate (stream frame n at runtime
// frame origin + n x 48000 / rate), in 1 / Unit of a runtime frame, as a function of the stream
// frame alone. A card whose clock drifts from the runtime clock is followed by moving this shift
// toward where the card really plays at a bounded speed: the card's rate is trimmed a little
// for a while, rather than its frames jumping, and once the shift has arrived it stands still on
// a whole runtime frame, where the card's frames lie on the grid again.
//
// Each move is kept as a segment from the stream frame it starts at, so that frames rendered
// again (a rewrite of queued audio) take the shift they were first rendered with. Moves start
// only at frames not rendered yet; the owner forgets those that only frames long played use.
//
// No lock of its own: the owner's mutex guards it.
class CardSlew
{
public:
    static constexpr qint64 Unit = qint64(1) << 32;
    // Segments kept at most; the oldest go first (frames a rewrite no longer reaches).
    static constexpr size_t SegmentLimit = 1024;

    // The shift of stream frame `frame`.
    qint64 at(qint64 frame) const;
    // Whether stream frame `frame` lies on the grid: its shift stands still on a whole frame.
    bool onGrid(qint64 frame) const;
    // Whether every frame of [first, end) lies on the grid.
    bool onGrid(qint64 first, qint64 end) const;
    // From stream frame `frame` on, the shift moves from where it is there toward `target` by
    // `speed` per frame (at once when `speed` is 0) and stays there.
    void moveTo(qint64 frame, qint64 target, qint64 speed);
    // Where the shift is headed.
    qint64 target() const { return segments.empty() ? 0 : segments.back().to; }
    // Forgets the moves that frames from `frame` on no longer use.
    void forgetBefore(qint64 frame);

private:
    struct Segment
    {
        qint64 start = 0; // the stream frame it starts at
        qint64 from = 0;  // the shift there
        qint64 to = 0;    // where it stops
        qint64 speed = 0; // per frame; 0: it is at `to` from `start` on
        qint64 at(qint64 frame) const;
        bool standsOnGrid(qint64 frame) const;
        // The first frame it has arrived at `to`.
        qint64 arrival() const;
    };

    // The segment that holds `frame`: the last that starts at or before it; the first when none does.
    const Segment* segmentOf(qint64 frame) const;

    std::deque<Segment> segments; // by start
};
