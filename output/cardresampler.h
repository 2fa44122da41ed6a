#pragma once

#include "output/cardgrid.h"
#include "output/cardslew.h"

#include <QtGlobal>

#include <vector>

// The runtime mixes at 48 kHz; a sound card that runs at another rate gets that mix in its own
// samples from here. Card frame n of a stream lies at runtime frame origin + n x 48000 / rate,
// counted exactly as a whole frame and a remainder, and is made from the 48 kHz mix around that
// place alone (a band-limited, windowed-sinc interpolation whose taps add up to one, so that a
// steady level passes unchanged). Nothing carries over from one block to the next: a block
// rendered again (a rewrite of queued audio) comes out sample for sample as it did before, and a
// seam placed on the 48 kHz timeline lands in the same card samples however the card's blocks
// fall. At 48 kHz every card frame is its runtime frame.
//
// While the card's mapping slews (CardSlew), its frames lie off that grid by a shift that is a
// function of the card frame too: those frames are made with a kernel for their exact place,
// interpolated between the nearest two of a fine set, and a rewrite of them again comes out as
// before. Frames on the grid take the grid's own kernels, at 48 kHz none.
//
// Immutable after construction; the owner's lock covers its use.
class CardResampler
{
public:
    static constexpr int MixRate = CardGrid::MixRate;

    // The 48 kHz frames [first, end) that some card frames are made from.
    struct Span
    {
        qint64 first = 0;
        qint64 end = 0;
        int frames() const { return int(end - first); }
    };

    explicit CardResampler(int rate = MixRate);

    int rate() const { return grid.rate(); }

    // What card frames [frame, frame + frames) of a stream whose frame 0 lies at runtime frame
    // `origin`, shifted by `slew`, are made from.
    Span input(qint64 origin, qint64 frame, int frames, const CardSlew& slew) const;
    // Those card frames, made from `in`: the frames of input(origin, frame, frames, slew) with
    // `channels` channels interleaved. Written over `out`.
    void convert(const float* in, int channels, qint64 origin, qint64 frame, int frames, const CardSlew& slew, float* out) const;
    // The first card frame that runtime frame `position` or anything after it goes into.
    qint64 firstFrameTaking(qint64 origin, qint64 position, const CardSlew& slew) const;
    // The first card frame that lies at runtime frame `position` or after it.
    qint64 frameAt(qint64 origin, qint64 position, const CardSlew& slew) const;

private:
    int phaseOf(qint64 frame) const;
    // The first card frame whose place (whole runtime frame) is `position` or later.
    qint64 firstFrameFrom(qint64 position, const CardSlew& slew) const;
    // The taps on either side of a frame on the grid or off it.
    int reachAt(bool onGrid) const { return onGrid ? reach : fineReach; }
    void makeKernels();
    void convertFrame(const float* from, int channels, const float* kernel, int width, float* out) const;

    CardGrid grid;
    // Taps on either side of a card frame's place on the grid; 0 at 48 kHz.
    int reach = 0;
    // Kernels kept: one per remainder, or a fine grid of them where a rate has very many.
    qint64 kernels = 1;
    std::vector<float> taps; // kernels x (2 * reach) taps
    // Taps on either side of a frame off the grid, and its kernels: FinePhases + 1 of them, at
    // offsets k / FinePhases.
    int fineReach = 0;
    std::vector<float> fine;
};
