#pragma once

#include "output/cardgrid.h"
#include "output/cardslew.h"
#include "output/soundcardoutputs.h"

// Where on the runtime clock a sound card's next block belongs. A block that reaches the output
// at steady time playNs belongs at runtime time (playNs - originNs) / 1e6 ms while the clock runs.
//
// The card's own frames follow on from one another at its rate, so the follower keeps one
// mapping for the stream rather than for each reading: frame n of the stream plays at
// mapping + n / the card's rate, shifted by the card's slew. Runtime positions stay 48 kHz frames
// whatever the card's rate: the mapping places the stream's frame 0 on a whole runtime frame (the
// block's origin), and a card at another rate counts its frames from there (CardResampler).
// Each pull's reading of when its block plays (wrong for a young stream, noisy by a fraction of
// a ms, now and then off by several ms for a report or two) only feeds an estimate of that
// mapping, averaged over about AveragingFrames (over fewer while the estimate is young).
//
// While the card has just played silence, which nobody hears, the mapping takes an estimate
// more than SilentMoveFrames away. While something sounds its frames never jump: an estimate
// more than SlewFrames from where they play has the slew (CardSlew) move them there at TrimPpm
// of the card's rate, which nobody hears, until they stand on the estimate's whole frame again;
// a card whose clock drifts from the runtime clock is followed so, however long it sounds. Only
// a reading beyond JumpFrames (the stream was opened anew, the clock itself jumped) is taken at
// once, and while it sounds counted as a re-sync. A new epoch or a pause changes only where the
// clock stands, never the card's mapping.
//
// No lock of its own: the owner's mutex guards it.
class RuntimeClockFollower
{
public:
    static constexpr qint64 FramesPerMs = 48;
    // While something sounds, the slew starts once the estimate lies this far from where the
    // card's frames play: readings that swing by less on a loaded machine leave them alone.
    static constexpr qint64 SlewFrames = 5 * FramesPerMs;
    // How much faster or slower than its own rate the slew runs the card's frames through the
    // mix: a thousandth, under a fiftieth of a semitone, beyond what a card's clock drifts.
    static constexpr qint64 TrimPpm = 1000;
    // The slew's moves kept: rewrites reach back far less than this.
    static constexpr qint64 SlewKeptMs = 4000;
    // During silence the mapping moves to an estimate this far off; closer ones are left alone,
    // so that sounds on one card keep their distances to the frame.
    static constexpr qint64 SilentMoveFrames = 1 * FramesPerMs;
    static constexpr qint64 JumpFrames = 50 * FramesPerMs;
    static constexpr qint64 AveragingFrames = 1000 * FramesPerMs;

    struct Block
    {
        // 48 kHz frame on the runtime clock of the block's first frame (at or before it on a card
        // at another rate or while the card slews)
        qint64 position = 0;
        // 48 kHz frame on the runtime clock of the stream's frame 0, by the mapping in use; the
        // card's frames lie there on the grid of its rate, shifted by slew()
        qint64 origin = 0;
        bool playing = false; // false while the clock stands: the block is silence
    };

    // True when the clock's epoch changed: queued audio belongs to the old one.
    bool set(const RuntimeClockView& clock);
    // The rate the stream's frames run at (48 kHz until told otherwise). A new rate is a new
    // stream: its next block is placed afresh.
    void setRate(int rate);
    int rate() const { return cardRate; }
    // The place of the stream's frames [frame, frame + frames), whose first one reaches the
    // output at playNs. Frames that follow on from the ones placed before feed the mapping;
    // frames placed before (a rewrite of queued audio) take the mapping as it stands, so the
    // audio they replace and the audio around them stay on the same frames.
    Block next(qint64 frame, qint64 playNs, int frames);
    // The stream frame that holds runtime frame `position` by the mapping in use (to a frame
    // while the card slews); false while the clock stands or the stream has not been placed yet.
    bool streamFrameAt(qint64 position, qint64& frame) const;
    // The runtime frame of the stream's frame 0 by the mapping in use, before the slew; false
    // as above.
    bool originFrame(qint64& origin) const;
    // The runtime frame of the stream's frame 0 on a clock that runs from `originNs`, by the
    // mapping in use (a clock that ran before a pause).
    qint64 originOn(qint64 originNs) const;
    // The runtime frame stream frame `frame` holds by the mapping in use, slew included; false
    // while the clock stands or the stream has not been placed yet.
    bool positionOf(qint64 frame, qint64& position) const;
    // The stream frame the next block that follows on starts at.
    qint64 writtenFrames() const { return written; }
    // Whether the block last placed by next() held any sound.
    void heard(bool audible) { lastAudible = audible; }

    // How far the stream's frames lie off the grid of the card's rate from the origin.
    const CardSlew& slew() const { return shift; }

    quint64 resyncs() const { return resyncCount; }

private:
    void measure(qint64 frame, qint64 readingNs, int frames);
    void follow(qint64 frame);
    void place(qint64 mapping);

    qint64 nsOf(qint64 frames) const;

    RuntimeClockView clock;
    bool clockSet = false;
    int cardRate = 48000;
    // Where the card's frames lie on the runtime timeline: the card resampler's grid.
    CardGrid grid;
    // The end of the stream frames placed so far: the stream frame of the next block.
    qint64 written = 0;
    bool mapped = false;
    double estimateNs = 0.0; // averaged steady time of stream frame 0
    qint64 mappingNs = 0;    // the one in use, before the slew
    CardSlew shift;
    qint64 readings = 0;
    bool lastAudible = false;
    quint64 resyncCount = 0;
};
