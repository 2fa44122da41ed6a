#pragma once

#include <QtGlobal>

#include <array>

// The position of the engine's own player as the DMX and MIDI marker schedules read it when there
// is no cue runtime. A player that plays through Qt's own sound output reports its position in
// steps of a decoded chunk of sound (85 ms at 48 kHz), on a timer of its own: read from the reports
// alone, a marker is seen up to a chunk and a report late, and what it sends cannot be timed ahead.
// Each report says that the player had reached its position at least by the moment it was seen, so
// between reports this clock runs on at the wall clock's pace from the best of the reports that
// moved the position within KeptForMs before the latest one (a player that falls behind the wall
// clock on a busy machine would have older ones run ahead of it), for at most ReachMs past the
// latest one: enough to bridge the gap to the next report, not so much that a stalled player's
// markers run far ahead of it.
//
// It runs only once a report has moved the position of a playing player, as right after play
// or a seek the player stands until its pipeline delivers. While the same play goes on it never
// goes back: a player slower than the wall clock or a pause holds it where it stood until the
// player catches up, so the schedule never mistakes that for a loop. A report behind the one
// before (a loop), a seek and a new play are taken as they come. GUI thread only.
class PlayerClock
{
public:
    // Longer than a busy machine is seen to leave between two reports that move the position
    // (a chunk and a report interval, 150 ms and more), and as far as the engine's player itself
    // runs on from a report where it may.
    static constexpr qint64 ReachMs = 200;
    // How many of the reports that moved the position it keeps, newest kept, and how old they
    // may be against the latest one to count.
    static constexpr int Kept = 4;
    static constexpr qint64 KeptForMs = 250;

    // What the engine says of its player at one moment.
    struct Report
    {
        qint64 positionMs = 0;
        bool playing = false; // playing its active cue, not paused, stopped or loading
        qint64 generation = 0; // the engine's playback generation: a new play
        qint64 seekCount = 0;
    };

    // Takes what the engine says at nowMs (the runtime's clock, never going back).
    void follow(const Report& report, qint64 nowMs);
    // The position at nowMs, which is not before the last follow.
    qint64 positionAt(qint64 nowMs) const;
    // Whether the position moves on by itself at nowMs, so that what lies ahead can be timed.
    bool runsAt(qint64 nowMs) const;

private:
    bool continues(const Report& report) const;
    // The clock stands: the reports kept so far say nothing of what comes.
    void forget();
    // The position at nowMs as the kept reports put it, none kept giving the last position.
    qint64 runningAt(qint64 nowMs) const;

    Report last;
    // A report that moved the position: its position less the moment it was seen, and that
    // moment.
    struct Moved
    {
        qint64 leadMs = 0;
        qint64 seenMs = 0;
    };
    // The last reports that moved it in this run: the newest Kept in a ring, `keptCount` of them
    // valid, the newest at `newest`. None while the clock stands.
    std::array<Moved, Kept> kept {};
    int keptCount = 0;
    int newest = -1;
    qint64 heldMs = 0; // the most it answered in this play: it answers no less
};
