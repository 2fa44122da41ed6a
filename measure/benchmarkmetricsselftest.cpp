// The check of the frame cadence counters: fixed offers whose verdicts and counts are known.
#include "measure/benchmarkmetricsselftest.h"

#include "measure/benchmarkframes.h"

namespace {

struct Offer
{
    qint64 pts;
    qint64 arrivalMs;
    qint64 period;
    bool counted;
};

// Steps 1 to 5: new, repeat, new, late within the second's tolerance, new.
constexpr Offer Opening[] = {
    { 0, 0, 0, true }, { 0, 10, 0, false }, { 40000, 40, 0, true }, { 0, 50, 0, false }, { 80000, 80, 0, true },
};

int openingSequence(BenchmarkFrames& frames)
{
    for (const Offer& offer : Opening) {
        if (frames.accept(offer.pts, offer.arrivalMs, offer.period) != offer.counted)
            return 310;
    }
    if (frames.accepted != 3 || frames.duplicates != 2 || frames.frames != 5 || frames.intervalsMs != QList<double> { 40, 40 })
        return 311;
    // 80000 back exceeds half of the 100000 us period.
    if (!frames.accept(0, 120, 100000) || frames.discontinuities != 1)
        return 312;
    if (!frames.accept(-1, 160, 0) || frames.unknownPts != 1)
        return 312;
    return 0;
}

int windowStaysBounded(BenchmarkFrames& frames)
{
    for (qint64 k = 1; k <= 999; ++k)
        frames.accept(40000 * k, 200 + 40 * (k - 1), 0);
    const size_t bound = BenchmarkFrames::WindowSize;
    if (size_t(frames.recentPts.size()) > bound || frames.recentOrder.size() > bound)
        return 313;
    return 0;
}

// Runs of 75 frames, each run starting 3 s further on: forward jumps are never repeats.
int forwardJumpsCount()
{
    BenchmarkFrames frames;
    for (qint64 i = 0; i < 500; ++i) {
        if (!frames.accept((i / 75) * 3000000 + (i % 75) * 40000, 40 * i, 0))
            return 314;
    }
    if (frames.accepted != 500 || frames.lastArrivalMs != 19960)
        return 315;
    return 0;
}

} // namespace

int benchmarkMetricsSelfTest()
{
    BenchmarkFrames frames;
    if (const int code = openingSequence(frames))
        return code;
    if (const int code = windowStaysBounded(frames))
        return code;
    return forwardJumpsCount();
}
