#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSize>
#include <QString>

// What outputs this machine has, in two halves: the desktop screens, which the tester reads
// itself, and the external outputs (the NDI runtime, the Blackmagic devices and their modes),
// which only the engine can see and reports through its output probe. GUI thread only.
namespace OutputInventory {

// How long the probe may take before it counts as failed, and how long a killed probe is waited
// for. The GUI thread is blocked meanwhile.
constexpr int ProbeTimeoutMs = 20000;
constexpr int KillWaitMs = 3000;
// A probe report lists a few devices and their modes; a larger file is no report of the probe's
// and is not read into memory.
constexpr qint64 ReportLimitBytes = 1024 * 1024;

// Until a probe has run the planner assumes an NDI runtime.
QJsonObject assumed();
// The inventory of a probe that could not start, failed or ran out of time.
QJsonObject probeFailed();

// What the windowing system reports of one screen.
struct ScreenFacts
{
    QString name;
    QString manufacturer;
    QString model;
    QString serialNumber;
    QSize logicalSize;
    double pixelRatio = 1.0;
    double refreshHz = 0.0;
};
// {"id", "name", "width", "height", "refreshHz"}: the id is the monitor identity by which the
// show program finds the screen of a Monitor output; the size is in physical pixels.
QJsonObject monitorRecord(const ScreenFacts& screen);
// One monitor record per screen of the application, in the windowing system's order.
QJsonArray screens();

// Runs the engine once as "--output-probe --output-report <temporary folder>/outputs.json",
// from an argument list, with the tester's own environment, and returns the report's object
// (empty when the report is missing, too large or no JSON object). A probe that cannot start,
// exits other than with 0 or outlives `timeoutMs` is killed with everything it started and
// gives probeFailed(). Nothing of the probe is left behind: its output is discarded and its
// folder removed.
QJsonObject detect(const QString& enginePath, int timeoutMs = ProbeTimeoutMs);

}
