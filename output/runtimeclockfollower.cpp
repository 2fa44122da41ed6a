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
    grid = CardGrid(rate);
    mapped = false;
}

bool RuntimeClockFollower::set(const RuntimeClockView& next)
{
    const bool newEpoch = clockSet && next.epoch != clock.epoch;
    clock = next;
    clockSet = true;
    return newEpoch;
}

// One reading of where stream frame 0 plays, taken at the block that starts at stream frame
// `frame`: the estimate moves toward it, as a plain mean over the first readings and then
// averaged over AveragingFrames; the mapping in use follows as the class comment says.
void RuntimeClockFollower::measure(qint64 frame, qint64 readingNs, int frames)
{
    const double jumpNs = double(JumpFrames) * NsPerFrame;
    if (!mapped || std::fabs(double(readingNs) - estimateNs) > jumpNs) {
        if (mapped && lastAudible)
            ++resyncCount;
        mapped = true;
        readings = 1;
        estimateNs = double(readingNs);
        place(readingNs);
        return;
    }
    ++readings;
    const double weight = std::max(1.0 / double(readings), std::min(1.0, double(frames) / double(AveragingFrames)));
    estimateNs += weight * (double(readingNs) - estimateNs);
    const double offFrames = (estimateNs - double(mappingNs)) / NsPerFrame - double(shift.at(frame)) / double(CardSlew::Unit);
    if (!lastAudible) {
        if (std::fabs(offFrames) > double(SilentMoveFrames))
            place(std::llround(estimateNs));
    } else if (std::fabs(offFrames) > double(SlewFrames) || !shift.onGrid(frame)) {
        follow(frame);
    }
}

// From stream frame `frame` on, the slew heads for the estimate's whole frame: a new target,
// or the one it is already headed for.
void RuntimeClockFollower::follow(qint64 frame)
{
    const qint64 target = std::llround((estimateNs - double(mappingNs)) / NsPerFrame) * CardSlew::Unit;
    if (target == shift.target())
        return;
    const qint64 speed = CardSlew::Unit * TrimPpm * 48000 / (1000000 * qint64(cardRate));
    shift.moveTo(frame, target, speed);
}

// The mapping moves to `mapping` at once, its frames on the grid.
void RuntimeClockFollower::place(qint64 mapping)
{
    mappingNs = mapping;
    shift = {};
}

RuntimeClockFollower::Block RuntimeClockFollower::next(qint64 frame, qint64 playNs, int frames)
{
    if (frame >= written || !mapped) {
        measure(frame, playNs - nsOf(frame), frames);
        written = frame + frames;
        shift.forgetBefore(written - SlewKeptMs * cardRate / 1000);
    }
    // The stream's frames run on one by one: a block starts exactly where the one before ended
    // as long as the mapping and the clock's origin stay.
    const qint64 origin = originOn(clock.originNs);
    if (!clockSet || !clock.running)
        return { clock.frozenMs * FramesPerMs, origin, false };
    return { origin + grid.placeOf(frame, shift).whole, origin, true };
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
    frame = (position - origin - shift.at(written) / CardSlew::Unit) * cardRate / 48000;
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
    position = origin + grid.placeOf(frame, shift).whole;
    return true;
}
