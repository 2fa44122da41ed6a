#include "output/runtimeclockfollower.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Frames from nanoseconds, rounded toward minus infinity so that times before the origin land
// on the frame that holds them.
qint64 framesOf(qint64 ns)
{
    const qint64 scaled = ns * RuntimeClockFollower::FramesPerMs;
    const qint64 frames = scaled / 1000000;
    return scaled % 1000000 < 0 ? frames - 1 : frames;
}

}

bool RuntimeClockFollower::set(const RuntimeClockView& next)
{
    const bool newEpoch = clockSet && next.epoch != clock.epoch;
    if (newEpoch || !next.running)
        following = false;
    clock = next;
    clockSet = true;
    return newEpoch;
}

void RuntimeClockFollower::startAt(qint64 frame)
{
    position = frame;
    offset = 0.0;
    following = true;
}

RuntimeClockFollower::Block RuntimeClockFollower::next(qint64 playNs, int frames)
{
    if (!clockSet || !clock.running) {
        following = false;
        return { clock.frozenMs * FramesPerMs, false };
    }
    const qint64 target = framesOf(playNs - clock.originNs);
    if (!following) {
        startAt(target);
    } else if (std::llabs(position - target) > JumpFrames) {
        ++resyncCount;
        startAt(target);
    } else {
        const double weight = std::min(1.0, double(frames) / double(AveragingFrames));
        offset += weight * (double(position - target) - offset);
        if (std::fabs(offset) > double(ToleranceFrames)) {
            ++resyncCount;
            startAt(position - std::llround(offset));
        }
    }
    const Block block{ position, true };
    position += frames;
    return block;
}
