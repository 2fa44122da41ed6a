/*
 * Turns the frame counters of a run into the JSON objects of its reports. Rates and gaps go
 * through two shared helpers, so progress, preview and final figures are calculated alike, and the
 * counters themselves are read but not changed. Saving is left to PrivateReportFile and reads as
 * success for no outcome but Written.
 */
#include "selfcheck/guioutputreport.h"

#include "measure/benchmarkframes.h"
#include "measure/privatereportfile.h"


#include <algorithm>
#include <cmath>

namespace GuiOutputReport {

double interarrivalFps(const BenchmarkFrames& counters)
{
    if (counters.accepted < 2 || counters.lastArrivalMs <= counters.firstArrivalMs)
        return 0.0;
    // Frames bound intervals, so n frames span n - 1 of them: 26 accepted frames between 1000 ms
    // and 2000 ms give 25 * 1000 / 1000 = 25 fps. The guard above keeps the divisor positive.
    return double(counters.accepted - 1) * 1000.0 / double(counters.lastArrivalMs - counters.firstArrivalMs);
}

double percentile(const QList<double>& intervalsMs, double p)
{
    if (intervalsMs.isEmpty())
        return 0.0;
    QList<double> sorted = intervalsMs;
    std::sort(sorted.begin(), sorted.end());
    const qsizetype n = sorted.size();
    // Zero-based rank: 10 intervals at p 0.95 give ceil(9.5) - 1 = 9, the largest, and p 1.0 gives
    // n - 1, the maximum. At p 0 the rank is -1, which the bound below lifts to 0.
    const qsizetype rank = qsizetype(std::ceil(double(n) * p)) - 1;
    return sorted.at(qBound<qsizetype>(0, rank, n - 1));
}

QJsonObject mediaMetrics(const BenchmarkFrames& counters)
{
    // With nothing accepted the span is 0, not a difference of arrival fields that hold no
    // arrival.
    const qint64 spanMs = counters.accepted > 0 ? counters.lastArrivalMs - counters.firstArrivalMs : 0;
    return QJsonObject { { "frames", counters.accepted },
                         { "lastFrameMs", counters.lastArrivalMs },
                         { "observedSpanMs", spanMs },
                         { "callbacks", counters.frames },
                         { "firstFrameMs", counters.firstArrivalMs },
                         { "interarrivalFps", interarrivalFps(counters) },
                         { "gapP95Ms", percentile(counters.intervalsMs, 0.95) },
                         { "gapMaxMs", percentile(counters.intervalsMs, 1.0) } };
}

QJsonObject progressMediaMetrics(const BenchmarkFrames& counters)
{
    return QJsonObject { { "frames", counters.accepted },
                         { "gapMaxMs", percentile(counters.intervalsMs, 1.0) },
                         { "interarrivalFps", interarrivalFps(counters) } };
}

QJsonObject previewMetrics(const BenchmarkFrames& counters)
{
    return QJsonObject { { "frames", counters.accepted },
                         { "interarrivalFps", interarrivalFps(counters) },
                         { "scope", "Primary preview sink callbacks; shared-texture preview updates do not require these callbacks" } };
}

QJsonObject hiddenPreviewMetrics(const BenchmarkFrames& counters)
{
    return QJsonObject { { "frames", counters.accepted },
                         { "firstFrameMs", counters.firstArrivalMs },
                         { "lastFrameMs", counters.lastArrivalMs },
                         { "interarrivalFps", interarrivalFps(counters) },
                         { "gapMaxMs", percentile(counters.intervalsMs, 1.0) },
                         { "scope", "Starts one second after hiding the primary preview; full-run criteria are unchanged" } };
}

bool save(const QString& path, const QJsonObject& report)
{
    return PrivateReportFile::write(path, report) == PrivateReportFile::Outcome::Written;
}

}
