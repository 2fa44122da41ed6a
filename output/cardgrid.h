#pragma once

#include "output/cardslew.h"

#include <QtGlobal>

// Where a sound card's frames lie on the 48 kHz runtime timeline: card frame n of a stream at
// runtime frame n x 48000 / rate from the stream's frame 0, shifted by the card's slew. The
// place is counted exactly, as a whole runtime frame and a share past it, so that the card's
// thread making the frames and the clock follower placing them agree to the frame, whichever
// frame they start from.
class CardGrid
{
public:
    static constexpr int MixRate = 48000;
    // Card rates outside this range are taken as the nearest end of it.
    static constexpr int LowestRate = 8000;
    static constexpr int HighestRate = 384000;

    struct Place
    {
        qint64 whole = 0;       // the runtime frame at or before the card frame
        double fraction = 0.0;  // the share of a frame past it
        bool onGrid = true;     // the slew stands still on a whole frame there
    };

    explicit CardGrid(int rate = MixRate);

    int rate() const { return cardRate; }
    // Runtime frames per card frame as step() / phases() in lowest terms.
    qint64 step() const { return frameStep; }
    qint64 phases() const { return framePhases; }

    // The runtime frame at or before card frame `frame` without a slew, and the remainder past
    // it in 1 / phases() of a frame.
    qint64 whole(qint64 frame) const;
    qint64 remainder(qint64 frame) const;
    // Where card frame `frame` lies, relative to the stream's frame 0, shifted by `slew`.
    Place placeOf(qint64 frame, const CardSlew& slew) const;

private:
    int cardRate = MixRate;
    qint64 frameStep = 1;
    qint64 framePhases = 1;
};
