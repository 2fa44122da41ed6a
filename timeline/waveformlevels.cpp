/*
 * Answers "lowest and highest sample between two peaks" without reading each peak, using a pyramid
 * of buckets in which each level covers twice as many peaks as the one below. follow() must see
 * the current waveform first; it rebuilds the pyramid when needed, and range() then combines large
 * buckets with single peaks at the edges.
 */
#include "timeline/waveformlevels.h"

#include <QtGlobal>

#include <algorithm>

void WaveformLevels::follow(const QSharedPointer<Waveform>& wave)
{
    // The count is compared as well, because the same waveform object can receive its peaks later.
    if (wave == source && (!wave || wave->peaks.size() == builtFrom))
        return;
    source = wave;
    build();
}

void WaveformLevels::build()
{
    levels.clear();
    builtFrom = source ? source->peaks.size() : -1;
    channels = source ? qBound(0, source->channels, int(WavePeak::Channels)) : 0;
    if (!source || channels == 0)
        return;
    const WavePeak* peaks = source->peaks.constData();
    const qint64 count = source->peaks.size();
    // The first level from the peaks themselves, each further one from the level below.
    Level first { FirstShift, {} };
    // Peaks that do not fill a last bucket are left out; range() reads those one by one.
    const qint64 buckets = count >> FirstShift;
    first.values.assign(size_t(buckets * channels * 2), 0.0f);
    for (qint64 j = 0; j < buckets; ++j) {
        float* bucket = first.values.data() + j * channels * 2;
        for (qint64 k = j << FirstShift; k < (j + 1) << FirstShift; ++k) {
            for (int c = 0; c < channels; ++c) {
                bucket[c * 2] = std::min(bucket[c * 2], peaks[k].minimum[c]);
                bucket[c * 2 + 1] = std::max(bucket[c * 2 + 1], peaks[k].maximum[c]);
            }
        }
    }
    if (buckets == 0)
        return;
    levels.push_back(std::move(first));
    // Runs while the top level has at least two buckets. An odd last one is dropped: 5 buckets
    // give 2, then 1.
    while (levels.back().values.size() >= size_t(channels * 2 * 2)) {
        const Level& below = levels.back();
        const size_t pairs = below.values.size() / size_t(channels * 2) / 2;
        Level next { below.shift + 1, std::vector<float>(pairs * channels * 2) };
        for (size_t j = 0; j < pairs; ++j) {
            const float* a = below.values.data() + (2 * j) * channels * 2;
            const float* b = a + channels * 2;
            float* bucket = next.values.data() + j * channels * 2;
            for (int v = 0; v < channels * 2; v += 2) {
                bucket[v] = std::min(a[v], b[v]);
                bucket[v + 1] = std::max(a[v + 1], b[v + 1]);
            }
        }
        // May move the stored levels, so `below` must not be used after this.
        levels.push_back(std::move(next));
    }
}

void WaveformLevels::range(qint64 first, qint64 end, int wanted, float* lo, float* hi) const
{
    if (!source)
        return;
    const int shown = std::min(wanted, channels);
    const WavePeak* peaks = source->peaks.constData();
    end = std::min<qint64>(end, builtFrom);
    for (qint64 at = std::max<qint64>(first, 0); at < end;) {
        // The coarsest bucket that starts here and ends within the range.
        const Level* best = nullptr;
        for (const Level& level : levels) {
            const qint64 step = qint64(1) << level.shift;
            // If this step does not fit, no coarser one can. Were the smallest bucket 16 peaks,
            // the range 10 to 70 would take 10 to 15 singly, then buckets of 16 and 32, then 64 to
            // 69 singly.
            if (at % step != 0 || at + step > end)
                break;
            best = &level;
        }
        if (!best) {
            for (int c = 0; c < shown; ++c) {
                lo[c] = std::min(lo[c], peaks[at].minimum[c]);
                hi[c] = std::max(hi[c], peaks[at].maximum[c]);
            }
            ++at;
            continue;
        }
        const float* bucket = best->values.data() + (at >> best->shift) * channels * 2;
        for (int c = 0; c < shown; ++c) {
            lo[c] = std::min(lo[c], bucket[c * 2]);
            hi[c] = std::max(hi[c], bucket[c * 2 + 1]);
        }
        at += qint64(1) << best->shift;
    }
}
