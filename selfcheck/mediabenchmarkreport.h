#pragma once

#include "platform/system/processresources.h"
#include "selfcheck/benchplayer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// What a media benchmark run measured besides its players, and the options it ran with, as its
// progress file and report carry them. GUI thread only.
struct MediaBenchmarkFigures
{
    BenchPlayerSetup setup;
    int players = 1;
    bool linked = false;
    bool repeatSource = false;
    int durationMs = 0;
    ResourceSample start;
    quint64 peakWorkingBytes = 0;
    quint64 peakPrivateBytes = 0;
    quint64 peakGpuResidentBytes = 0;
    QJsonArray memorySamples;
    qint64 measurementStartMs = -1;
    QString abort;

    // Peaks raised by a sampler tick's sample.
    void raisePeaks(const ResourceSample& sample);
};

namespace MediaBenchmarkReport {

// The element at rank ceil(n x p) of the sorted values (the largest for p = 1), never below 0.
// Callers report 0 for an empty list instead of asking.
double percentile(QList<double> values, double fraction);

// The memory sample appended at each progress write.
QJsonObject memorySample(const ResourceSample& sample, qint64 nowMs);
// The progress file's object while the run goes on.
QJsonObject progress(const MediaBenchmarkFigures& figures, const std::vector<std::unique_ptr<BenchPlayer>>& players,
                     qint64 nowMs, const ResourceSample& now);
// A player's record in the final report, taken before the player is torn down.
QJsonObject stream(const BenchPlayer& player, qint64 elapsedMs);
// The final report around the streams.
QJsonObject report(const MediaBenchmarkFigures& figures, const QJsonArray& streams, qint64 elapsedMs,
                   const ResourceSample& end);
// Writes the report whole or not at all, creating its folder: 0, or 202 when it cannot be
// opened, 203 when it cannot be written completely.
int write(const QString& path, const QJsonObject& report);

}
