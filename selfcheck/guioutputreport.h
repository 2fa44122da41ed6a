#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class BenchmarkFrames;

// The figures the GUI output run derives from its frame counters, and the one way its report
// reaches the disk.
namespace GuiOutputReport {

// New frames per second between the first and the last accepted arrival; 0 below two frames.
double interarrivalFps(const BenchmarkFrames& counters);
// Nearest-rank percentile p (0..1) of the intervals; 0 for none.
double percentile(const QList<double>& intervalsMs, double p);

// The media counters as the final report gives them.
QJsonObject mediaMetrics(const BenchmarkFrames& counters);
// The same, compact, as every progress object gives them.
QJsonObject progressMediaMetrics(const BenchmarkFrames& counters);
QJsonObject previewMetrics(const BenchmarkFrames& counters);
QJsonObject hiddenPreviewMetrics(const BenchmarkFrames& counters);

// Writes the report whole or not at all (a temporary file renamed over the old one); false
// when any step fails, the previous file then stays as it was.
bool save(const QString& path, const QJsonObject& report);

}
