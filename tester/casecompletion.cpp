/*
 * Turns what an ended case leaves behind into a verdict text, table cells and a JSON record, and
 * may derive one more case from it. The reports are read from the case's temp folder first. The
 * verdict is then built in steps, each of which looks at the text so far to decide whether it
 * still applies, and the finished text is passed into the record. Nothing is kept between calls,
 * so each result depends on the arguments and the files on disk.
 */
#include "tester/casecompletion.h"

#include "tester/benchmarkevaluation.h"
#include "tester/enginereportfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace CaseCompletion {

namespace {

// This text is both a verdict and a prefix. Later steps compare for equality to find a case
// without issues, and use startsWith to find one that was measured but may list issues. Changing
// either use changes which checks run.
const QString Measured = QStringLiteral("Measured");
const QString Failed = QStringLiteral("Failed / see details");
// Two frame periods in milliseconds once divided by a frame rate: at 25 fps the longest accepted
// gap is 2000 / 25 = 80 ms.
constexpr double GapPeriods = 2000.0;

// A case's reports hold its counters and at most a few thousand timing samples; anything
// larger is no report of the engine's.
constexpr qint64 CaseReportLimitBytes = 64 * 1024 * 1024;

QJsonObject readJson(const QString& path)
{
    return EngineReportFile::read(path, CaseReportLimitBytes);
}

// A missing or non-numeric value counts as 0. An absent error counter therefore passes a "> 0"
// check, while an absent frame counter fails a minimum check.
double number(const QJsonObject& object, const QString& key)
{
    return object.value(key).toDouble(0);
}

// A missing or non-object value gives an empty object, so nested lookups can be chained without
// checks and end in 0, false or an empty string.
QJsonObject at(const QJsonObject& object, const QString& key)
{
    return object.value(key).toObject();
}

// Takes a rate stored as a number or as text, such as "50". Text that is not a plain number gives
// 0, which callers must treat as unknown.
double anyNumber(const QJsonValue& value)
{
    return value.isDouble() ? value.toDouble() : value.toString().trimmed().toDouble();
}

// Issues found after the first step go behind " / " on a plain "Measured", behind "; " on a
// state that already lists issues.
void appendIssues(QString& state, const QStringList& issues)
{
    // An empty list must leave the text untouched, because later steps still test it for equality
    // with Measured.
    if (issues.isEmpty())
        return;
    // Issues A and B turn "Measured" into "Measured / A; B"; a later issue C makes it "Measured /
    // A; B; C".
    state += (state == Measured ? QStringLiteral(" / ") : QStringLiteral("; ")) + issues.join(QStringLiteral("; "));
}

// The first matching reason wins: a stop by the user hides an abort reason, and an abort reason
// hides a failed process or missing report.
QString baseState(const BenchmarkRun::CaseEnd& end, const Reports& reports, const RunFacts& run)
{
    if (run.stopRequested)
        return QStringLiteral("Cancelled");
    if (!end.abortReason.isEmpty())
        return end.abortReason;
    // A progress report can stand in for the final one here; state() deals with reports marked
    // partial afterwards.
    if (reports.send.isEmpty() || end.senderFailed || end.senderExitCode != 0)
        return Failed;
    if (!end.testCase.receiver)
        return Measured;
    if (reports.receive.isEmpty())
        return Failed;
    const bool receiverFine = !end.receiverFailed && end.receiverExitCode == 0;
    // Five received frames still fail, six pass, and the receiver must also have ended cleanly.
    return number(reports.receive, QStringLiteral("videoFrames")) > 5 && receiverFine ? Measured : Failed;
}

// Judges one entry of the sender's allOutputs. The renderer data is nested twice: the outer object
// says what was requested, the inner one what the surface really did.
QStringList outputIssues(const QJsonObject& output, double inputFps, bool continuous)
{
    QStringList issues = BenchmarkEvaluation::monitorIssues(output, inputFps, continuous);
    const QJsonObject config = at(output, QStringLiteral("config"));
    const QJsonObject renderer = at(output, QStringLiteral("renderer"));
    const QJsonObject surface = at(renderer, QStringLiteral("renderer"));
    const bool monitor = config.value(QStringLiteral("kind")).toString() == QLatin1String("Monitor");
    if (number(output, QStringLiteral("frames")) <= 29)
        issues << QStringLiteral("Output delivered too few frames");
    if (monitor && renderer.value(QStringLiteral("monitorRequestedThreaded")).toBool()) {
        if (!surface.value(QStringLiteral("monitorThreaded")).toBool() || !surface.value(QStringLiteral("sceneGraphReady")).toBool()
            || !(number(surface, QStringLiteral("renderFrames")) > 0))
            issues << QStringLiteral("Threaded monitor renderer unavailable");
        // Accepted frames are scaled down when the output runs slower than the input. With 600
        // accepted frames, 60 fps in and 30 fps out, 300 renders are expected and fewer than 240
        // raise the issue. An unknown output rate leaves the count unscaled.
        double expected = number(output, QStringLiteral("monitorAcceptedFrames"));
        const double fps = anyNumber(config.value(QStringLiteral("fps")));
        if (fps > 0 && fps < inputFps)
            expected *= fps / inputFps;
        // With 30 expected frames or fewer the sample is too short to judge the cadence.
        if (expected > 30 && number(surface, QStringLiteral("renderFrames")) < 0.8 * expected)
            issues << QStringLiteral("Monitor render cadence insufficient");
    }
    if (monitor && !output.value(QStringLiteral("monitorVisible")).toBool())
        issues << QStringLiteral("Monitor output not visible");
    if (number(output, QStringLiteral("audioFailures")) > 0)
        issues << QStringLiteral("An output reported audio errors");
    // Silence and gaps matter just for outputs that embed audio; 999 nonzero samples still count
    // as silent, 1000 do not.
    if (config.value(QStringLiteral("embeddedAudio")).toBool()) {
        if (number(output, QStringLiteral("audioNonzeroSamples")) <= 999)
            issues << QStringLiteral("An embedded-audio output stayed silent");
        if (number(output, QStringLiteral("audioMissingSamples")) > 0)
            issues << QStringLiteral("An output reported audio gaps");
    }
    return issues;
}

QStringList guiIssues(const BenchmarkRun::CaseEnd& end, const Reports& reports, const RunFacts& run)
{
    const QJsonObject& send = reports.send;
    const TestCase& testCase = end.testCase;
    QStringList issues;
    // Both sides must confirm the end: the sender that it signalled, the receiver that it stopped
    // on that signal. Otherwise their figures may cover different spans.
    if (testCase.receiver
        && !(send.value(QStringLiteral("measurementEndSignalled")).toBool()
             && reports.receive.value(QStringLiteral("measurementStoppedBySender")).toBool()))
        issues << QStringLiteral("Uncoordinated measurement end");
    if (at(send, QStringLiteral("config")).value(QStringLiteral("kind")).toString() != QLatin1String("Monitor"))
        issues << BenchmarkEvaluation::guiSenderIssues(send);
    const QJsonArray outputs = send.value(QStringLiteral("allOutputs")).toArray();
    // The main output is reported along with the extra ones, so a case with two extra outputs
    // needs three entries.
    if (outputs.size() != testCase.extraOutputs.size() + 1)
        issues << QStringLiteral("Output route missing");
    const double inputFps = number(send, QStringLiteral("inputFps"));
    const bool continuous = testCase.args.contains(QStringLiteral("--continuous"));
    for (const QJsonValue& output : outputs)
        issues << outputIssues(output.toObject(), inputFps, continuous);

    const QJsonObject metrics = at(send, QStringLiteral("mediaFrameMetrics"));
    // The observed span must reach 90 percent of the case: 54000 ms for a 60 second case.
    if (number(metrics, QStringLiteral("observedSpanMs")) < run.caseSeconds * 900.0)
        issues << QStringLiteral("GUI observation does not cover the test duration");
    // Keeps a zero rate out of the gap division below, and reports the missing timing instead of
    // passing the case.
    if (inputFps <= 0) {
        issues << QStringLiteral("GUI source timing unavailable");
    } else {
        if (number(metrics, QStringLiteral("interarrivalFps")) < 0.99 * inputFps)
            issues << QStringLiteral("GUI source below target");
        if (number(metrics, QStringLiteral("gapMaxMs")) > GapPeriods / inputFps)
            issues << QStringLiteral("GUI source frame gaps");
    }
    return issues;
}

// Gathers the issues that apply in every profile. Decode cases have their own check, and kinds
// other than NDI and GUI get none here.
QStringList firstIssues(const BenchmarkRun::CaseEnd& end, const Reports& reports, const RunFacts& run)
{
    const TestCase& testCase = end.testCase;
    if (testCase.kind == CaseKind::decode)
        return BenchmarkEvaluation::decodeIssues(reports.send);
    if (testCase.kind != CaseKind::ndi && testCase.kind != CaseKind::gui)
        return {};
    QStringList issues;
    if (testCase.receiver) {
        issues << BenchmarkEvaluation::ndiIssues(reports.send, reports.receive, testCase.audio,
                                                 !testCase.args.contains(QStringLiteral("--media")));
    } else {
        // Without a receiver, the sender's own counters are the evidence for audio.
        if (number(reports.send, QStringLiteral("audioMissingSamples")) > 0)
            issues << QStringLiteral("Audio gaps");
        if (number(reports.send, QStringLiteral("audioFailures")) > 0)
            issues << QStringLiteral("Audio delivery error");
    }
    if (testCase.kind == CaseKind::gui)
        issues << guiIssues(end, reports, run);
    return issues;
}

QStringList guiTimingIssues(const TestCase& testCase, const Reports& reports)
{
    QStringList issues;
    const double inputFps = number(reports.send, QStringLiteral("inputFps"));
    const double nominalFps = number(reports.receive, QStringLiteral("nominalFps"));
    if (inputFps > 0 && number(at(reports.send, QStringLiteral("mediaFrameMetrics")), QStringLiteral("gapMaxMs")) > GapPeriods / inputFps)
        issues << QStringLiteral("GUI frame gap > two periods");
    if (!testCase.receiver)
        return issues;
    // The slower side sets the limit: 50 fps sent and 25 fps received give a target of 25 and a
    // limit of 80 ms. If either rate is missing the target is 0 and the timing is reported as
    // unavailable.
    const double target = std::min(inputFps, nominalFps);
    if (target > 0 && reports.receive.contains(QStringLiteral("uniqueReceivedFps"))
        && number(reports.receive, QStringLiteral("unknownVideoTimecodes")) <= 0) {
        if (number(reports.receive, QStringLiteral("sourceFrameGapMaxMs")) > GapPeriods / target)
            issues << QStringLiteral("Received frame gap > two periods");
    } else {
        issues << QStringLiteral("Receiver source timing unavailable");
    }
    if (testCase.audio) {
        const QJsonArray channels = reports.receive.value(QStringLiteral("channels")).toArray();
        // A case that names no channel count is expected to deliver eight.
        if (channels.size() != testCase.output.value(QStringLiteral("audioChannels")).toInt(8)) {
            issues << QStringLiteral("Expected audio channels missing");
        } else {
            for (const QJsonValue& channel : channels) {
                if (number(channel.toObject(), QStringLiteral("peak")) <= 0.00001) {
                    issues << QStringLiteral("Silent generated audio channel");
                    // One silent channel is enough; stopping here keeps the same issue from being
                    // listed per channel.
                    break;
                }
            }
        }
    }
    return issues;
}

// Checks each stream against its own nominal rate. A report without streams yields no issue.
QStringList streamTimingIssues(const Reports& reports)
{
    QStringList issues;
    for (const QJsonValue& value : reports.send.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const double fps = number(stream, QStringLiteral("nominalFps"));
        if (fps <= 0)
            issues << QStringLiteral("Source timing unavailable");
        else if (number(stream, QStringLiteral("gapMaxMs")) > GapPeriods / fps)
            issues << QStringLiteral("Frame gap > two periods");
    }
    return issues;
}

// Prefers the rate of unique frames, but just when no received frame had an unknown timecode;
// otherwise the plain received rate is used. A decode case shows the output rate of its first
// stream instead.
double frameRate(const TestCase& testCase, const Reports& reports)
{
    const QJsonObject& receive = reports.receive;
    double fps = receive.contains(QStringLiteral("uniqueReceivedFps")) && number(receive, QStringLiteral("unknownVideoTimecodes")) == 0
                     ? number(receive, QStringLiteral("uniqueReceivedFps"))
                     : number(receive, QStringLiteral("receivedFps"));
    const QJsonArray streams = reports.send.value(QStringLiteral("streams")).toArray();
    if (testCase.kind == CaseKind::decode && !streams.isEmpty())
        fps = number(streams.first().toObject(), QStringLiteral("outputFps"));
    return fps;
}

double cpuPercent(double cpuSeconds, const RunFacts& run)
{
    // Gives the share of the whole machine, not of one processor: 30 CPU seconds in 60000 ms on 8
    // processors are 6.25 percent. The lower bounds of 1 prevent a division by zero.
    return cpuSeconds * 100000.0 / double(std::max<qint64>(run.elapsedMs, 1)) / double(std::max(run.logicalProcessors, 1));
}

}

Reports readReports(const QString& tempFolder)
{
    const QDir folder(tempFolder);
    Reports reports;
    reports.send = readJson(folder.filePath(QStringLiteral("send.json")));
    // The progress file is used when the final report is missing or unreadable, so an engine that
    // ended early can still supply figures. The receiver's report has no such fallback.
    if (reports.send.isEmpty())
        reports.send = readJson(folder.filePath(QStringLiteral("send.json.progress")));
    reports.receive = readJson(folder.filePath(QStringLiteral("receive.json")));
    return reports;
}

// The order of steps matters, since each added issue switches off the later checks that ask for a
// plain Measured.
QString state(const BenchmarkRun::CaseEnd& end, const Reports& reports, const RunFacts& run)
{
    QString state = baseState(end, reports, run);
    if (state == Measured)
        appendIssues(state, firstIssues(end, reports, run));
    // Runs even if issues were already found, so the user sees timing faults beside them. Custom
    // profiles are not held to these limits.
    if (state.startsWith(Measured) && !run.customProfile)
        appendIssues(state, end.testCase.kind == CaseKind::gui ? guiTimingIssues(end.testCase, reports)
                                                               : streamTimingIssues(reports));
    // Replaces a plain Measured; a text that already lists issues keeps them.
    if (state == Measured && reports.send.value(QStringLiteral("partial")).toBool())
        state = QStringLiteral("Incomplete / partial report");
    if (state.startsWith(Measured) && end.memoryAssessment.value(QStringLiteral("review")).toBool())
        appendIssues(state, { QStringLiteral("Memory growth — review") });
    // At least 95 percent of the planned time must have passed, 57000 ms for 60 seconds. The
    // 64-bit factor keeps the product from overflowing an int.
    if (state == Measured && !run.customProfile && run.elapsedMs < run.caseSeconds * 950LL)
        state = QStringLiteral("Incomplete duration");
    return state;
}

QStringList rowCells(const BenchmarkRun::CaseEnd& end, const Reports& reports)
{
    const double fps = frameRate(end.testCase, reports);
    const QJsonObject& receive = reports.receive;
    const QString audio = number(receive, QStringLiteral("audioPackets")) >= 1
                              ? QStringLiteral("%1 Hz / %2 ch")
                                    .arg(qint64(number(receive, QStringLiteral("audioRate"))))
                                    .arg(qint64(number(receive, QStringLiteral("audioChannels"))))
                              : QStringLiteral("—");
    // The two peaks need not fall at the same moment, so the sum can exceed what both processes
    // used at once.
    const double peakMiB = end.sender.peakWorkingSetMiB + end.receiver.peakWorkingSetMiB;
    return { fps > 0 ? QString::number(fps, 'f', 1) : QStringLiteral("—"), audio,
             QString::number(peakMiB, 'f', 0) + QStringLiteral(" MiB") };
}

QJsonObject record(const BenchmarkRun::CaseEnd& end, const Reports& reports, const QString& state, const RunFacts& run)
{
    const TestCase& testCase = end.testCase;
    const bool receiver = testCase.receiver;
    // A minimum this large is no real amount of memory, so the record holds null rather than a
    // misleading number.
    const QJsonValue minimumAvailable = end.minimumAvailableSystemMiB >= 1e12 ? QJsonValue(QJsonValue::Null)
                                                                              : QJsonValue(end.minimumAvailableSystemMiB);
    return QJsonObject{
        { QStringLiteral("name"), testCase.name },
        { QStringLiteral("kind"), testCase.kind },
        { QStringLiteral("state"), state },
        { QStringLiteral("abortReason"), end.abortReason },
        { QStringLiteral("elapsedMs"), run.elapsedMs },
        { QStringLiteral("plannedSeconds"), run.caseSeconds },
        { QStringLiteral("loopRangeMs"), testCase.kind == CaseKind::gui ? testCase.loopRangeMs : 0 },
        { QStringLiteral("output"), testCase.output },
        { QStringLiteral("extraOutputs"), testCase.extraOutputs },
        { QStringLiteral("presentationClock"), testCase.presentationClock },
        { QStringLiteral("senderExit"), end.senderExitCode },
        { QStringLiteral("receiverExit"), receiver ? end.receiverExitCode : 0 },
        { QStringLiteral("senderPeakMiB"), end.sender.peakWorkingSetMiB },
        { QStringLiteral("receiverPeakMiB"), end.receiver.peakWorkingSetMiB },
        { QStringLiteral("senderPeakPrivateMiB"), end.sender.peakPrivateMiB },
        { QStringLiteral("receiverPeakPrivateMiB"), receiver ? end.receiver.peakPrivateMiB : 0.0 },
        { QStringLiteral("senderCpuPercentOfMachine"), cpuPercent(end.sender.cpuSeconds, run) },
        { QStringLiteral("receiverCpuPercentOfMachine"), cpuPercent(end.receiver.cpuSeconds, run) },
        { QStringLiteral("cpuPercentOfMachine"), cpuPercent(end.sender.cpuSeconds + end.receiver.cpuSeconds, run) },
        { QStringLiteral("resourceSamples"), end.resourceSamples },
        { QStringLiteral("minimumAvailableSystemMiB"), minimumAvailable },
        { QStringLiteral("memoryAssessment"), end.memoryAssessment },
        { QStringLiteral("send"), reports.send },
        { QStringLiteral("receive"), reports.receive },
        { QStringLiteral("diagnostics"), end.diagnostics },
    };
}

// The case folder must exist already, as QFile::copy does not create folders.
void collectFiles(const QString& tempFolder, const QString& caseFolder)
{
    const QDir from(tempFolder);
    const QDir to(caseFolder);
    // Once the final report exists, the progress files are superseded and not copied.
    const bool finalReport = QFileInfo(from.filePath(QStringLiteral("send.json"))).isFile();
    for (const QFileInfo& entry : from.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        // A link is left where it is, whatever it points at; so is anything but a plain file.
        if (entry.isSymLink() || !entry.isFile())
            continue;
        if (name == QLatin1String("generated-gui-audio.wav") || (finalReport && name.endsWith(QLatin1String(".progress"))))
            continue;
        // A copy that fails is skipped; the other files still come.
        QFile::remove(to.filePath(name));
        // QFile::copy refuses to overwrite, hence the removal of an older file of the same name
        // first.
        QFile::copy(entry.filePath(), to.filePath(name));
    }
}

// Offers an NDI case for a decoded 4K medium. It does not know whether one was already added, so
// the caller has to keep the limit per run.
std::optional<TestCase> followUp(const BenchmarkRun::CaseEnd& end, const Reports& reports, const QStringList& mediaFiles,
                                 int durationSeconds)
{
    const QJsonArray streams = reports.send.value(QStringLiteral("streams")).toArray();
    if (end.testCase.kind != CaseKind::decode || streams.size() != 1)
        return std::nullopt;
    const QJsonObject stream = streams.first().toObject();
    const double width = number(stream, QStringLiteral("width"));
    // Accepts widths from 3840 through 7679; 7680 is out, and so is a missing width, which reads
    // as 0.
    if (width < 3840 || width > 7679)
        return std::nullopt;
    const QString file = stream.value(QStringLiteral("file")).toString();
    // The report's file name is compared with the last part of each path, so with equal names in
    // different folders the first one in the list is taken.
    const auto medium = std::find_if(mediaFiles.begin(), mediaFiles.end(),
                                     [&file](const QString& path) { return QFileInfo(path).fileName() == file; });
    if (file.isEmpty() || medium == mediaFiles.end())
        return std::nullopt;
    QList<TestCase> added;
    // The output is 3840 by 2160 at 25 fps whatever the medium's own format. The running time is
    // the duration plus 5 seconds but at least 16: 10 gives 16, 60 gives 65.
    TestCases::add(added, QStringLiteral("NDI 4K / ") + file, CaseKind::ndi,
                   { QStringLiteral("--output-test"), QStringLiteral("--kind"), QStringLiteral("NDI"), QStringLiteral("--width"),
                     QStringLiteral("3840"), QStringLiteral("--height"), QStringLiteral("2160"), QStringLiteral("--fps"),
                     QStringLiteral("25"), QStringLiteral("--seconds"), QString::number(std::max(16, durationSeconds + 5)),
                     QStringLiteral("--media"), *medium },
                   true, stream.value(QStringLiteral("hasAudio")).toBool());
    return added.first();
}

}
