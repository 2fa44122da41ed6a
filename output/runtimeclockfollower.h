#pragma once

#include "output/soundcardoutputs.h"

// Where on the runtime clock a sound card's next block belongs. A block that reaches the output
// at steady time playNs belongs at runtime time (playNs - originNs) / 1e6 ms while the clock runs.
// Blocks follow on from one another frame by frame, so the sound never jumps with the jitter of
// the latency estimate; only when the card's position and the clock's part by more than
// ToleranceFrames does the position jump to the clock (a re-sync, counted). A new epoch, a pause
// and the first block start afresh without counting.
//
// No lock of its own: the owner's mutex guards it.
class RuntimeClockFollower
{
public:
    static constexpr qint64 FramesPerMs = 48;
    static constexpr qint64 ToleranceFrames = 5 * FramesPerMs;

    struct Block
    {
        qint64 position = 0; // 48 kHz frame on the runtime clock of the block's first frame
        bool playing = false; // false while the clock stands: the block is silence
    };

    // True when the clock's epoch changed: queued audio belongs to the old one.
    bool set(const RuntimeClockView& clock);
    Block next(qint64 playNs, int frames);

    quint64 resyncs() const { return resyncCount; }

private:
    RuntimeClockView clock;
    bool clockSet = false;
    bool following = false;
    qint64 position = 0;
    quint64 resyncCount = 0;
};
