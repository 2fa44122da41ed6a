/*
 * Gathers the two halves as JSON. screens() turns each QScreen into plain facts and then into a
 * record, which keeps monitorRecord() free of live screens. detect() runs the engine as a probe,
 * waits, judges the exit, ends the process group and only then reads the report file. assumed()
 * and probeFailed() give objects that can stand where a probe's report would.
 */
#include "tester/outputinventory.h"

#include "platform/process/childprocess.h"
#include "tester/enginereportfile.h"
#include "video/displayidentity.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

namespace OutputInventory {

namespace {

ScreenFacts factsOf(const QScreen& screen)
{
    return { screen.name(),     screen.manufacturer(),       screen.model(),        screen.serialNumber(),
             screen.size(),     screen.devicePixelRatio(), screen.refreshRate() };
}

// A probe that hangs, or left something running, is ended with its whole process group.
void endProbe(QProcess& process, qint64 pid)
{
    // The id is 0 when the probe did not start; there is no group to kill then.
    if (pid > 0)
        ChildProcess::killGroup(pid);
    process.waitForFinished(KillWaitMs);
}

} // namespace

QJsonObject assumed()
{
    return { { QStringLiteral("ndiRuntime"), true } };
}

QJsonObject probeFailed()
{
    return { { QStringLiteral("probeError"), QStringLiteral("Output inventory failed / timed out") } };
}

QJsonObject monitorRecord(const ScreenFacts& screen)
{
    return { { QStringLiteral("id"),
               DisplayIdentity::identityText(screen.name, screen.manufacturer, screen.model, screen.serialNumber) },
             { QStringLiteral("name"), screen.name },
             { QStringLiteral("width"), DisplayIdentity::devicePixels(screen.logicalSize.width(), screen.pixelRatio) },
             { QStringLiteral("height"), DisplayIdentity::devicePixels(screen.logicalSize.height(), screen.pixelRatio) },
             { QStringLiteral("refreshHz"), screen.refreshHz } };
}

QJsonArray screens()
{
    QJsonArray records;
    for (const QScreen* screen : QGuiApplication::screens())
        records.append(monitorRecord(factsOf(*screen)));
    return records;
}

QJsonObject detect(const QString& enginePath, int timeoutMs)
{
    // Declared before the process so that it is destroyed after it; the report is read before the
    // folder goes.
    const QTemporaryDir folder;
    if (!folder.isValid())
        return probeFailed();
    const QString report = folder.filePath(QStringLiteral("outputs.json"));
    QProcess probe;
    ChildProcess::endWithThisProgramAsGroupLeader(probe);
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(enginePath, { QStringLiteral("--output-probe"), QStringLiteral("--output-report"), report });
    // Taken now because QProcess gives 0 once the process has ended, and the group is to be killed
    // even then.
    const qint64 pid = probe.processId();
    const bool finished = probe.waitForFinished(timeoutMs);
    // Settled before endProbe(), whose kill and wait may change the exit state.
    const bool passed = finished && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    endProbe(probe, pid);
    return passed ? EngineReportFile::read(report, ReportLimitBytes) : probeFailed();
}


}
