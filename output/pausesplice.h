#pragma once

#include <QtGlobal>

#include <array>

// Where a sound card's sound stops for a pause of the runtime clock and where it goes on after
// it, in runtime frames (48 kHz), so that nothing the card had not yet played is lost or played
// twice, and neither edge is a click.
//
// The clock stands still at the pause, but the card cannot take back what lies within its
// rewrite margin of the device, nor what it writes before its thread hears of the pause. So its
// sound goes on, on the clock as it ran before the pause, up to a stop frame a little past the
// frozen time (the tail), fades out over FadeFrames from there, and is silent after. When the
// clock runs again from the frozen time, the stop frame lies the same tail ahead of the resume,
// which leaves the card the same room to write it anew: its sound comes back at the stop frame,
// fading in over the same FadeFrames. The two fades cover the same stretch, equal-power: the
// squares of their gains add up to one, so every frame of it is heard once in sum.
//
// No lock of its own: the owner's mutex guards it.
class PauseSplice
{
public:
    static constexpr qint64 FadeFrames = 5 * 48;

    // A stretch of a rendered block: `count` frames from frame `offset` of the block, which hold
    // runtime frames from `position` on, on one side of the splice.
    struct Part
    {
        enum class Side { Plain, BeforePause, AfterResume };
        int offset = 0;
        int count = 0;
        qint64 position = 0;
        Side side = Side::Plain;
    };

    // At most one part before the pause and one after the resume per block; a part that lies
    // wholly outside the fades is Plain.
    struct Parts
    {
        std::array<Part, 2> items;
        int size = 0;
        const Part* begin() const { return items.data(); }
        const Part* end() const { return items.data() + size; }
    };

    // The clock that ran with origin `originNs` stands still; the card's sound stops at runtime
    // frame `stopFrame`.
    void pause(qint64 originNs, qint64 stopFrame);
    // A new epoch: the runtime starts over and nothing of the old one sounds again.
    void clear() { active = false; }
    bool pausing() const { return active; }
    qint64 pausedOriginNs() const { return originNs; }
    qint64 stopFrame() const { return stop; }

    // The parts of a block of `frames` frames that sound. `running`: whether the clock runs now,
    // with the block's first frame at runtime frame `runningPosition`; `pausedPosition`: where
    // that first frame lies on the clock as it ran before the pause (pausedOriginNs).
    Parts parts(bool running, qint64 runningPosition, qint64 pausedPosition, int frames) const;
    // The gain of runtime frame `position` on that side of the splice.
    double gainAt(Part::Side side, qint64 position) const;

private:
    bool active = false;
    qint64 originNs = 0;
    qint64 stop = 0;
};
