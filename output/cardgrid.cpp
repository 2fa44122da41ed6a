#include "output/cardgrid.h"

#include <algorithm>
#include <numeric>

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}

CardGrid::CardGrid(int rate)
    : cardRate(std::clamp(rate, LowestRate, HighestRate))
{
    const qint64 common = std::gcd(qint64(MixRate), qint64(cardRate));
    frameStep = MixRate / common;
    framePhases = cardRate / common;
}

qint64 CardGrid::whole(qint64 frame) const
{
    return floorDiv(frame * frameStep, framePhases);
}

qint64 CardGrid::remainder(qint64 frame) const
{
    return frame * frameStep - whole(frame) * framePhases;
}

// The grid's remainder and the shift's part of a frame, both counted in 1 / (phases x Unit) of
// a runtime frame, so that the place is exact and the same for a frame however it is reached.
CardGrid::Place CardGrid::placeOf(qint64 frame, const CardSlew& slew) const
{
    const qint64 shift = slew.at(frame);
    const qint64 shiftWhole = floorDiv(shift, CardSlew::Unit);
    const qint64 shiftPart = shift - shiftWhole * CardSlew::Unit;
    const qint64 oneFrame = framePhases * CardSlew::Unit;
    qint64 past = remainder(frame) * CardSlew::Unit + shiftPart * framePhases;
    Place place;
    place.whole = whole(frame) + shiftWhole;
    if (past >= oneFrame) {
        past -= oneFrame;
        ++place.whole;
    }
    place.fraction = double(past) / double(oneFrame);
    place.onGrid = slew.onGrid(frame);
    return place;
}
