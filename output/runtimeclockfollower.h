#pragma once

#include "output/soundcardoutputs.h"

// Where on the runtime clock a sound card's next block belongs. A block that reaches the output
// at steady time playNs belongs at runtime time (playNs - originNs) / 1e6 ms while the clock runs.
//
// Blocks follow on from one another frame by frame, so the sound never jumps with the jitter of
// the device's latency estimate (which moves by the device's block size from one pull to the
// next). The card's offset from the clock is averaged over about AveragingFrames; when the
// average passes ToleranceFrames the position moves by it (a re-sync, counted), and an offset
// beyond JumpFrames (the clock itself jumped) is taken at once. A new epoch, a pause and the
// first block start afresh without counting.
//
// No lock of its own: the owner's mutex guards it.
class RuntimeClockFollower
{
public:
    static constexpr qint64 FramesPerMs = 48;
    static constexpr qint64 ToleranceFrames = 5 * FramesPerMs;
    static constexpr qint64 JumpFrames = 50 * FramesPerMs;
    static constexpr qint64 AveragingFrames = 100 * FramesPerMs;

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
    void startAt(qint64 frame);

    RuntimeClockView clock;
    bool clockSet = false;
    bool following = false;
    qint64 position = 0;
    // Averaged position - clock, in frames.
    double offset = 0.0;
    quint64 resyncCount = 0;
};
