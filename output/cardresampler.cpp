#include "output/cardresampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace {

// Zero crossings of the interpolating sinc on either side of a card frame: enough for a steep
// band edge, few enough that eight channels cost little on the card's thread.
constexpr double ZeroCrossings = 24.0;
// Where the band ends, as a share of the lower of the two Nyquist frequencies: what lies above
// would fold back into the card's band.
constexpr double Passband = 0.95;
// A rate with more remainders than this (an odd rate) takes the nearest of this many.
constexpr qint64 MaximumKernels = 4096;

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

} // namespace

CardResampler::CardResampler(int rate)
    : cardRate(std::clamp(rate, LowestRate, HighestRate))
{
    const qint64 common = std::gcd(qint64(MixRate), qint64(cardRate));
    step = MixRate / common;
    phases = cardRate / common;
    if (step == 1 && phases == 1)
        return;
    makeKernel();
}

void CardResampler::makeKernel()
{
    const double cutoff = Passband * std::min(1.0, double(cardRate) / MixRate);
    reach = int(std::ceil(ZeroCrossings / cutoff));
    kernels = std::min(phases, MaximumKernels);
    const int width = 2 * reach;
    taps.assign(size_t(kernels) * size_t(width), 0.0f);
    for (qint64 k = 0; k < kernels; ++k) {
        const double offset = double(k) / double(kernels);
        std::vector<double> values(static_cast<size_t>(width));
        double sum = 0.0;
        for (int t = 0; t < width; ++t) {
            const double x = double(t - reach + 1) - offset;
            values[size_t(t)] = cutoff * sinc(cutoff * x) * window(x / double(reach));
            sum += values[size_t(t)];
        }
        for (int t = 0; t < width; ++t)
            taps[size_t(k) * size_t(width) + size_t(t)] = float(values[size_t(t)] / sum);
    }
}

qint64 CardResampler::whole(qint64 frame) const
{
    return floorDiv(frame * step, phases);
}

int CardResampler::phaseOf(qint64 frame) const
{
    const qint64 remainder = frame * step - whole(frame) * phases;
    return int(phases <= MaximumKernels ? remainder : remainder * MaximumKernels / phases);
}

CardResampler::Span CardResampler::input(qint64 origin, qint64 frame, int frames) const
{
    if (taps.empty())
        return { origin + frame, origin + frame + frames };
    return { origin + whole(frame) - reach + 1, origin + whole(frame + frames - 1) + reach + 1 };
}

void CardResampler::convert(const float* in, int channels, qint64 origin, qint64 frame, int frames, float* out) const
{
    if (taps.empty()) {
        std::memcpy(out, in, size_t(frames) * size_t(channels) * sizeof(float));
        return;
    }
    const qint64 first = input(origin, frame, frames).first;
    const int width = 2 * reach;
    float sums[8];
    for (int i = 0; i < frames; ++i) {
        const qint64 n = frame + i;
        const float* kernel = taps.data() + size_t(phaseOf(n)) * size_t(width);
        const float* from = in + (origin + whole(n) - reach + 1 - first) * channels;
        for (int c = 0; c < channels; c += 8) {
            const int count = std::min(8, channels - c);
            std::fill(sums, sums + count, 0.0f);
            for (int t = 0; t < width; ++t) {
                const float* sample = from + t * channels + c;
                for (int k = 0; k < count; ++k)
                    sums[k] += sample[k] * kernel[t];
            }
            std::copy(sums, sums + count, out + qint64(i) * channels + c);
        }
    }
}

qint64 CardResampler::firstFrameTaking(qint64 origin, qint64 position) const
{
    return ceilDiv((position - origin - reach) * phases, step);
}

qint64 CardResampler::frameAt(qint64 origin, qint64 position) const
{
    return ceilDiv((position - origin) * phases, step);
}
