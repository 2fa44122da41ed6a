/*
 * Splits each rendered block into the stretches that sound around a pause, and gives the gain for
 * each frame of them. pause fixes the stop frame; parts then places the fading tail on the old
 * clock and the returning sound on the running one, and the two may overlap within a block.
 */
#include "output/pausesplice.h"

#include "output/embeddedaudiomixer.h"

#include <algorithm>

void PauseSplice::pause(qint64 origin, qint64 stopFrame)
{
    active = true;
    originNs = origin;
    stop = stopFrame;
}

PauseSplice::Parts PauseSplice::parts(bool running, qint64 runningPosition, qint64 pausedPosition, int frames) const
{
    Parts result;
    if (!active) {
        if (running)
            result.items[result.size++] = { 0, frames, runningPosition, Part::Side::Plain };
        return result;
    }
    // Before the pause: the frames up to the end of the fade-out, on the old clock.
    const int before = int(std::clamp<qint64>(stop + FadeFrames - pausedPosition, 0, frames));
    // With stop at 1000, a 480-frame block at paused position 1100 keeps 140 frames, up to the
    // fade's end at 1240.
    if (before > 0) {
        const bool fades = pausedPosition + before > stop;
        result.items[result.size++] = { 0, before, pausedPosition, fades ? Part::Side::BeforePause : Part::Side::Plain };
    }
    // After the resume: the frames from the stop frame on, on the running clock.
    if (running) {
        // Frames ahead of the stop frame belong to the tail and are skipped: from running position
        // 900 with stop at 1000, sound begins 100 frames into the block.
        const int first = int(std::clamp<qint64>(stop - runningPosition, 0, frames));
        const qint64 position = runningPosition + first;
        const bool fades = position < stop + FadeFrames;
        if (first < frames)
            result.items[result.size++] = { first, frames - first, position, fades ? Part::Side::AfterResume : Part::Side::Plain };
    }
    return result;
}

double PauseSplice::gainAt(Part::Side side, qint64 position) const
{
    // Runs from 0 at the stop frame to 1 at 240 frames past it; a part reaching beyond the fade
    // gives values outside that range.
    const double into = double(position - stop) / double(FadeFrames);
    switch (side) {
    case Part::Side::BeforePause:
        return cachedEqualPowerGain(1.0 - into);
    case Part::Side::AfterResume:
        return cachedEqualPowerGain(into);
    case Part::Side::Plain:
        break;
    }
    return 1.0;
}
