#include "output/runtimeclockfollower.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double NsPerFrame = 1e9 / 48000.0;

// Frames from nanoseconds, rounded toward minus infinity so that times before the origin land
// on the frame that holds them.
qint64 framesOf(qint64 ns)
{
    const qint64 scaled = ns * RuntimeClockFollower::FramesPerMs;
    const qint64 frames = scaled / 1000000;
    return scaled % 1000000 < 0 ? frames - 1 : frames;
}

}

// Stream frames at the card's rate as nanoseconds.
qint64 RuntimeClockFollower::nsOf(qint64 frames) const
{
    return frames * 1000000000 / cardRate;
}

void RuntimeClockFollower::setRate(int rate)
{
    if (rate <= 0 || rate == cardRate)
        return;
    cardRate = rate;
    mapped = false;
}

bool RuntimeClockFollower::set(const RuntimeClockView& next)
{
    const bool newEpoch = clockSet && next.epoch != clock.epoch;
    clock = next;
    clockSet = true;
    return newEpoch;
}

// One reading of where stream frame 0 plays: the estimate moves toward it, as a plain mean over
// the first readings and then averaged over AveragingFrames; the mapping in use follows as the
// class comment says.
void RuntimeClockFollower::measure(qint64 readingNs, int frames)
{
    const double toleranceNs = double(ToleranceFrames) * NsPerFrame;
    const double jumpNs = double(JumpFrames) * NsPerFrame;
    if (!mapped || std::fabs(double(readingNs) - estimateNs) > jumpNs) {
        if (mapped && lastAudible)
            ++resyncCount;
        mapped = true;
        readings = 1;
        estimateNs = double(readingNs);
        mappingNs = readingNs;
        return;
    }
    ++readings;
    const double weight = std::max(1.0 / double(readings), std::min(1.0, double(frames) / double(AveragingFrames)));
    estimateNs += weight * (double(readingNs) - estimateNs);
    const double off = std::fabs(estimateNs - double(mappingNs));
    if (!lastAudible) {
        if (off > double(SilentMoveFrames) * NsPerFrame)
            mappingNs = std::llround(estimateNs);
    } else if (off > toleranceNs) {
        ++resyncCount;
        mappingNs = std::llround(estimateNs);
    }
}

RuntimeClockFollower::Block RuntimeClockFollower::next(qint64 frame, qint64 playNs, int frames)
{
    if (frame >= written || !mapped) {
        measure(playNs - nsOf(frame), frames);
        written = frame + frames;
    }
    // The stream's frames run on one by one: a block starts exactly where the one before ended
    // as long as the mapping and the clock's origin stay.
    const qint64 origin = originOn(clock.originNs);
    if (!clockSet || !clock.running)
        return { clock.frozenMs * FramesPerMs, origin, false };
    return { origin + frame * 48000 / cardRate, origin, true };
}

bool RuntimeClockFollower::originFrame(qint64& origin) const
{
    if (!mapped || !clockSet || !clock.running)
        return false;
    origin = originOn(clock.originNs);
    return true;
}

bool RuntimeClockFollower::streamFrameAt(qint64 position, qint64& frame) const
{
    qint64 origin = 0;
    if (!originFrame(origin))
        return false;
    frame = (position - origin) * cardRate / 48000;
    return true;
}

qint64 RuntimeClockFollower::originOn(qint64 originNs) const
{
    return framesOf(mappingNs - originNs);
}

bool RuntimeClockFollower::positionOf(qint64 frame, qint64& position) const
{
    qint64 origin = 0;
    if (!originFrame(origin))
        return false;
    position = origin + frame * 48000 / cardRate;
    return true;
}
