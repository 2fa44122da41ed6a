#pragma once

#include <QtGlobal>

// Keeps a player's picture from racing. Qt's renderer hands a frame over once its time on the
// player's clock has come, and never drops one: when the decoder has fallen behind that clock (a
// late start on a busy machine, a stall of the process) it hands the whole backlog over as fast as
// the decoder makes it, and the audience sees the film fast-forward, for seconds at twice its
// rate. The gate sits between the renderer and the sink and lets the picture run at the media's
// own pace instead: a frame that races ahead of the picture's pace is dropped, and the picture
// jumps once to where the player's clock is when the frames come at the media's pace again.
//
// The picture's pace is a clock anchored on a frame: frame time t is due at
// anchor + (t - anchor's time). The first frame after a command anchors it; a frame at or behind
// its time moves the anchor there, so the clock never runs ahead of the frames it shows (a
// decoder slower than the media plays slowly, never in jumps); a frame more than the tolerance
// ahead of its time is part of a race and dropped, until PacedFrames frames in a row have come
// no sooner after the one before than the media's own step (less 1/8): the renderer then waits
// for each frame's time, so those frames are on the player's clock itself, and the anchor moves
// there, which is the one jump. One well-spaced frame is not enough: on a busy machine the
// renderer gets the processor in turns and hands a race over in clumps, each after a pause.
// A step back in media time or one beyond CutUs is a cut (a loop or a seek inside the player)
// and anchors afresh.
//
// No lock of its own: the player's video mutex guards it.
class LateFrameGate
{
public:
    // A frame may run this far ahead of the picture's pace, or two of its media steps when that is
    // longer, and still be shown: a late turn of the rendering thread is caught up frame by frame.
    static constexpr qint64 AheadToleranceUs = 50000;
    static constexpr qint64 CutUs = 1000000;
    static constexpr int PacedFrames = 2;

    // A command (play, pause, seek, stop, a new source): the next frame anchors the pace afresh.
    void restart();
    // Whether the frame with media start time `startUs` (below 0: none), handed over at steady
    // time `arrivalNs`, goes on to the sink. A frame without a time always goes on.
    bool admit(qint64 startUs, qint64 arrivalNs);
    // Frames dropped as part of a race since the gate was made.
    quint64 dropped() const { return droppedFrames; }

private:
    void anchorAt(qint64 startUs, qint64 arrivalNs);
    void remember(qint64 startUs, qint64 arrivalNs);

    // Whether a frame has come since the last command: the anchor and the previous frame hold.
    bool started = false;
    qint64 anchorUs = 0;
    qint64 anchorNs = 0;
    qint64 previousUs = 0;
    qint64 previousNs = 0;
    // Frames in a row, up to the last one, that came at the media's pace.
    int pacedInRow = 0;
    quint64 droppedFrames = 0;
};
