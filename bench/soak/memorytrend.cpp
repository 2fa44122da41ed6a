/*
 * Keeps timed memory readings and reduces them on request to a median or a fitted slope. Both scan
 * the whole list, so samples may be added in any order.
 */
#include "memorytrend.h"

#include <algorithm>

void MemoryTrend::add(qint64 ns, double mb)
{
    // A reading that failed comes in as 0 and would pull the median and the slope down.
    if (mb > 0)
        samples.append({ ns, mb });
}

double MemoryTrend::median(qint64 fromNs, qint64 toNs) const
{
    QList<double> values;
    for (const Sample& sample : samples) {
        if (sample.ns >= fromNs && sample.ns < toNs)
            values.append(sample.mb);
    }
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper of the two middle values: 120 from 100, 110, 120,
    // 130.
    return values[values.size() / 2];
}

double MemoryTrend::slopeMbPerHour(qint64 fromNs) const
{
    double n = 0, sumT = 0, sumM = 0;
    for (const Sample& sample : samples) {
        if (sample.ns < fromNs)
            continue;
        n += 1;
        sumT += double(sample.ns - fromNs) / 3.6e12;
        sumM += sample.mb;
    }
    if (n < 2)
        return 0;
    const double meanT = sumT / n, meanM = sumM / n;
    double covariance = 0, variance = 0;
    for (const Sample& sample : samples) {
        if (sample.ns < fromNs)
            continue;
        const double t = double(sample.ns - fromNs) / 3.6e12 - meanT;
        covariance += t * (sample.mb - meanM);
        variance += t * t;
    }
    // Samples that all share one time have no variance, and the division would fail.
    return variance > 0 ? covariance / variance : 0;
}
