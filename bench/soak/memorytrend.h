#pragma once

#include <QList>

// The show program's resident memory over a soak, sampled every few seconds. A single reading
// swings by tens of megabytes within one 20 s cycle of the show (a clip's decoders and pictures
// come and go), so a window is judged by the median of its samples and the drift by the slope
// fitted through every sample after the first window, not by two single readings.
class MemoryTrend
{
public:
    void add(qint64 ns, double mb);
    // The median of the samples in [fromNs, toNs), 0 without any.
    double median(qint64 fromNs, qint64 toNs) const;
    // The least-squares slope in MB per hour of the samples from fromNs on, 0 with fewer than two.
    double slopeMbPerHour(qint64 fromNs) const;

private:
    struct Sample
    {
        qint64 ns = 0;
        double mb = 0;
    };
    QList<Sample> samples;
};
