#pragma once

#include <QJsonObject>
#include <QStringList>

// The tester's fixed rule book for a measured case: each rule reads the engines' JSON reports and
// returns short English issue texts; an empty list means the case met its targets. Stateless;
// a missing key reads as its default, so the rules never fail.
namespace BenchmarkEvaluation {

// The media benchmark report of a decode case: "Below target" unless the engine judged playback
// smooth, "Video frame gaps" once for any stream with a gap over two nominal frame periods.
QStringList decodeIssues(const QJsonObject& report);

// One entry of a GUI run's outputs, judged only when it is a monitor that asked for the threaded
// surface. `sourceFps` is the GUI report's input rate; `sourceRateChecks` whether the case played
// continuously, so that the source rate itself can be judged.
QStringList monitorIssues(const QJsonObject& output, double sourceFps, bool sourceRateChecks);

// The GUI sender's own output rate and gaps against the configured rate.
QStringList guiSenderIssues(const QJsonObject& report);

// An NDI or GUI sender with the receiver engine's report: received and source frame rates, gaps,
// and the embedded audio (or its absence). `generatedSignal`: the sender plays the test tone,
// not a media file.
QStringList ndiIssues(const QJsonObject& sender, const QJsonObject& receiver, bool audioExpected, bool generatedSignal);

// Runs the rules over fixed reports: 0 when every case holds, else the code (1..19) of the first
// one that does not.
int selfTest();

}
