#pragma once

#include "media/waveform.h"

#include <QSharedPointer>

#include <vector>

// Coarser copies of a waveform's peaks, so that a pixel column of a long file reads a handful of
// buckets instead of hundreds: level k merges 2^(k+2) peaks into one bucket, holding only the
// waveform's channels. A range is answered from the coarsest buckets that lie wholly inside it
// and the single peaks at its ends, so the result is exactly that of scanning every peak.
// Rebuilt when it follows another waveform or one that has grown (analysis fills in steps).
// GUI thread only, like the waveforms it reads.
class WaveformLevels
{
public:
    void follow(const QSharedPointer<Waveform>& wave);
    // The lowest minimum and the highest maximum per channel over the peaks [first, end),
    // folded into `lo` and `hi` (the caller starts them at 0, as the peaks do).
    void range(qint64 first, qint64 end, int channels, float* lo, float* hi) const;

private:
    static constexpr int FirstShift = 2;

    struct Level
    {
        int shift;
        std::vector<float> values; // per bucket and channel: the minimum, then the maximum
    };

    void build();

    QSharedPointer<Waveform> source;
    qsizetype builtFrom = -1;
    int channels = 0;
    std::vector<Level> levels;
};
