#include "output/cardresampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Zero crossings of the interpolating sinc on either side of a card frame: enough for a steep
// band edge, few enough that eight channels cost little on the card's thread.
constexpr double ZeroCrossings = 24.0;
// Where the band ends, as a share of the lower of the two Nyquist frequencies: what lies above
// would fold back into the card's band.
constexpr double Passband = 0.95;
// A rate with more remainders than this (an odd rate) takes the nearest of this many.
constexpr qint64 MaximumKernels = 4096;
// Kernels for frames off the grid, at offsets k / FinePhases: a frame between two takes their
// blend, whose response lies within 2e-5 (-95 dB) of the exact kernel's at the band's top and
// far closer below it.
constexpr qint64 FinePhases = 256;
// Room for the blended kernel of the lowest card rate: 2 x ceil(24 / (0.95 x 8000 / 48000)) taps.
constexpr int BlendRoom = 320;

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

double sinc(double x)
{
    if (std::fabs(x) < 1e-12)
        return 1.0;
    return std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Blackman-Harris over -1..1: its side lobes lie below -90 dB.
double window(double u)
{
    if (std::fabs(u) >= 1.0)
        return 0.0;
    const double a = std::numbers::pi * (u + 1.0);
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
}

// The interpolating kernel for a card frame `offset` (0..1) of a runtime frame past the runtime
// frame it lies at: taps for the runtime frames from reach - 1 before it to reach after it,
// adding up to one.
void fillKernel(double offset, double cutoff, int reach, float* out)
{
    const int width = 2 * reach;
    std::vector<double> values(static_cast<size_t>(width));
    double sum = 0.0;
    for (int t = 0; t < width; ++t) {
        const double x = double(t - reach + 1) - offset;
        values[size_t(t)] = cutoff * sinc(cutoff * x) * window(x / double(reach));
        sum += values[size_t(t)];
    }
    for (int t = 0; t < width; ++t)
        out[t] = float(values[size_t(t)] / sum);
}

} // namespace

CardResampler::CardResampler(int rate)
    : grid(rate)
{
    makeKernels();
}

void CardResampler::makeKernels()
{
    const double cutoff = Passband * std::min(1.0, double(grid.rate()) / MixRate);
    fineReach = int(std::ceil(ZeroCrossings / cutoff));
    const int width = 2 * fineReach;
    fine.assign(size_t(FinePhases + 1) * size_t(width), 0.0f);
    for (qint64 k = 0; k <= FinePhases; ++k)
        fillKernel(double(k) / double(FinePhases), cutoff, fineReach, fine.data() + size_t(k) * size_t(width));
    if (grid.step() == 1 && grid.phases() == 1)
        return;
    reach = fineReach;
    kernels = std::min(grid.phases(), MaximumKernels);
    taps.assign(size_t(kernels) * size_t(width), 0.0f);
    for (qint64 k = 0; k < kernels; ++k)
        fillKernel(double(k) / double(kernels), cutoff, reach, taps.data() + size_t(k) * size_t(width));
}

int CardResampler::phaseOf(qint64 frame) const
{
    const qint64 rest = grid.remainder(frame);
    const qint64 phases = grid.phases();
    return int(phases <= MaximumKernels ? rest : rest * MaximumKernels / phases);
}

qint64 CardResampler::firstFrameFrom(qint64 position, const CardSlew& slew) const
{
    // The shift moves by far less than a frame per frame: two guesses on the grid find the
    // frame to within a few, and the places around it settle which it is.
    qint64 frame = ceilDiv(position * grid.phases(), grid.step());
    for (int guess = 0; guess < 2; ++guess)
        frame = ceilDiv((position - floorDiv(slew.at(frame), CardSlew::Unit)) * grid.phases(), grid.step());
    while (grid.placeOf(frame - 1, slew).whole >= position)
        --frame;
    while (grid.placeOf(frame, slew).whole < position)
        ++frame;
    return frame;
}

CardResampler::Span CardResampler::input(qint64 origin, qint64 frame, int frames, const CardSlew& slew) const
{
    const int side = reachAt(slew.onGrid(frame, frame + frames));
    const qint64 first = origin + grid.placeOf(frame, slew).whole;
    const qint64 last = origin + grid.placeOf(frame + frames - 1, slew).whole;
    if (side == 0)
        return { first, last + 1 };
    return { first - side + 1, last + side + 1 };
}

void CardResampler::convertFrame(const float* from, int channels, const float* kernel, int width, float* out) const
{
    float sums[8];
    for (int c = 0; c < channels; c += 8) {
        const int count = std::min(8, channels - c);
        std::fill(sums, sums + count, 0.0f);
        for (int t = 0; t < width; ++t) {
            const float* sample = from + t * channels + c;
            for (int k = 0; k < count; ++k)
                sums[k] += sample[k] * kernel[t];
        }
        std::copy(sums, sums + count, out + c);
    }
}

void CardResampler::convert(const float* in, int channels, qint64 origin, qint64 frame, int frames, const CardSlew& slew, float* out) const
{
    const qint64 first = input(origin, frame, frames, slew).first;
    float blend[BlendRoom];
    for (int i = 0; i < frames; ++i) {
        const qint64 n = frame + i;
        const CardGrid::Place place = grid.placeOf(n, slew);
        float* const to = out + qint64(i) * channels;
        const int side = reachAt(place.onGrid);
        if (side == 0) {
            std::memcpy(to, in + (origin + place.whole - first) * channels, size_t(channels) * sizeof(float));
            continue;
        }
        const int width = 2 * side;
        const float* from = in + (origin + place.whole - side + 1 - first) * channels;
        if (place.onGrid) {
            convertFrame(from, channels, taps.data() + size_t(phaseOf(n)) * size_t(width), width, to);
            continue;
        }
        const double at = place.fraction * double(FinePhases);
        const qint64 below = std::min(qint64(at), FinePhases - 1);
        const float share = float(at - double(below));
        const float* lower = fine.data() + size_t(below) * size_t(width);
        const float* upper = lower + width;
        for (int t = 0; t < width; ++t)
            blend[t] = lower[t] + share * (upper[t] - lower[t]);
        convertFrame(from, channels, blend, width, to);
    }
}

qint64 CardResampler::firstFrameTaking(qint64 origin, qint64 position, const CardSlew& slew) const
{
    const qint64 relative = position - origin;
    const qint64 onGrid = firstFrameFrom(relative - reach, slew);
    // Frames off the grid reach further; the few before the grid's answer may take it.
    for (qint64 frame = firstFrameFrom(relative - fineReach, slew); frame < onGrid; ++frame) {
        const CardGrid::Place place = grid.placeOf(frame, slew);
        if (place.whole + reachAt(place.onGrid) >= relative)
            return frame;
    }
    return onGrid;
}

qint64 CardResampler::frameAt(qint64 origin, qint64 position, const CardSlew& slew) const
{
    return firstFrameFrom(position - origin, slew);
}
