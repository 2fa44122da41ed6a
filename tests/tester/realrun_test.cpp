// A real run of the quick comparison's own plan: the Custom planner's cases for a folder of
// generated media (a 1080p25 clip and a still), played by the real engine (the copy the tester
// starts) in its media benchmark mode on the test display's GPU path, under the tester's
// supervision. Each case must play the medium the planner meant, end with its engine gone, and
// leave a "resources.jsonl" whose memory figures agree within 5 % with ps asked about the same
// process at the same moments.
#include "tester/benchmarkrun.h"
#include "tester/customplanner.h"

#include "mediafixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

#include <utility>

namespace {

// Resident size in MiB as ps reports it; -1 when ps does not know the process.
double psResidentMiB(qint64 pid)
{
    QProcess ps;
    ps.start("ps", { "-o", "rss=", "-p", QString::number(pid) });
    if (!ps.waitForFinished(10000))
        return -1;
    bool ok = false;
    const qint64 kib = ps.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? kib / 1024.0 : -1;
}

QString roleOf(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    return cmdline.readAll().split('\0').contains("--ndi-receive-test") ? QStringLiteral("receiver") : QStringLiteral("sender");
}

// Waits until every thread of the process has stopped.
bool stopped(qint64 pid)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2000) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        if (text.mid(text.lastIndexOf(')') + 2, 1) == "T")
            return true;
        QThread::msleep(1);
    }
    return false;
}

// The machine's probe, asking ps about each engine at the very moment the tester reads it: an
// engine maps and unmaps whole 1080p frames 25 times a second, so its resident size moves by
// megabytes between any two readings taken apart. For each step that writes a sample the engine
// is stopped, ps and the tester read it, and it goes on.
class PsCheckingProbe : public MachineProbe
{
public:
    QList<qint64> pids;
    // Per sample, by role ("sender", "receiver").
    QList<QHash<QString, double>> psAtSample;
    // The case time of the step under way, from the run's clock.
    qint64 caseMs = 0;

    std::optional<ProcessCounters::Sample> process(qint64 pid) override
    {
        if (!pids.contains(pid))
            lastSampleMs = -5000;
        // The supervisor's own rule: a sample at the first step, then 5 s after the last one.
        if (caseMs - lastSampleMs < 5000)
            return MachineProbe::process(pid);
        ::kill(pid_t(pid), SIGSTOP);
        // -2: the engine did not stop in time.
        const double ps = stopped(pid) ? psResidentMiB(pid) : -2;
        const std::optional<ProcessCounters::Sample> sample = MachineProbe::process(pid);
        ::kill(pid_t(pid), SIGCONT);
        if (sample) {
            if (!pids.contains(pid))
                pids << pid;
            psThisStep[roleOf(pid)] = ps;
        }
        return sample;
    }
    // Read once per step, after both engines.
    std::optional<SystemMemory::Status> systemMemory() override
    {
        psOfStep = std::exchange(psThisStep, {});
        return MachineProbe::systemMemory();
    }
    // Read only while a sample is written.
    std::optional<bool> onMains() override
    {
        lastSampleMs = caseMs;
        psAtSample << psOfStep;
        return MachineProbe::onMains();
    }

private:
    QHash<QString, double> psThisStep;
    QHash<QString, double> psOfStep;
    qint64 lastSampleMs = -5000;
};

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

QList<QJsonObject> logLines(const QString& caseFolder)
{
    QFile file(QDir(caseFolder).filePath("resources.jsonl"));
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd())
        lines << QJsonDocument::fromJson(file.readLine()).object();
    return lines;
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The seconds-per-case field: long enough for two resource samples (5 s apart) while the engine
// plays, short enough for a busy two-core machine.
constexpr int CaseSeconds = 6;

}

class RealRunTest : public QObject
{
    Q_OBJECT

private slots:
    void customPlanOverGeneratedMedia()
    {
        QTemporaryDir media;
        const QString clip = media.filePath("clip 1080p25.mp4");
        QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=4", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", clip }));
        const QString still = MediaFixtures::stillImage(QDir(media.path()));
        QVERIFY(!still.isEmpty());
        const QStringList played{ clip, still };

        // Only the steps every plan has: one GPU playback case per medium.
        PlanInputs inputs;
        inputs.mediaFolder = media.path();
        inputs.durationSeconds = CaseSeconds;
        inputs.switches = TestSwitches{ false, false, false, false, false, false, false };
        const QList<TestCase> cases = CustomPlanner::plan(CustomPlanner::findMedia(media.path()), inputs);
        QCOMPARE(cases.size(), 2);
        for (int i = 0; i < cases.size(); ++i) {
            QCOMPARE(cases[i].name, "GPU playback / " + QFileInfo(played[i]).fileName());
            QCOMPARE(cases[i].kind, CaseKind::decode);
        }

        QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        // The GPU cases play on the test display: the offscreen platform has no GPU path.
        system.insert("QT_QPA_PLATFORM", "xcb");
        PsCheckingProbe probe;
        QTemporaryDir reports;
        BenchmarkRun run(probe);
        run.setEnvironment(system);
        run.setClock([&probe](qint64 elapsedMs) {
            probe.caseMs = elapsedMs;
            return elapsedMs;
        });
        QList<BenchmarkRun::CaseEnd> ends;
        QList<QJsonObject> engineReports;
        QList<qint64> pidsAtEnd;
        connect(&run, &BenchmarkRun::caseEnded, this, [&](const BenchmarkRun::CaseEnd& end) {
            ends << end;
            // The engine's report is in the case's temporary folder only while its end is handled.
            engineReports << readJson(QDir(end.tempFolder).filePath("send.json"));
            for (qint64 pid : probe.pids) {
                if (alive(pid))
                    pidsAtEnd << pid;
            }
        });
        QVERIFY(run.begin(cases, { LUMORIN_ENGINE, reports.path(), CaseSeconds, false }));
        QTRY_VERIFY_WITH_TIMEOUT(!run.active(), 180000);
        QCOMPARE(ends.size(), 2);
        QCOMPARE(pidsAtEnd, QList<qint64>());
        QCOMPARE(probe.pids.size(), 2);

        for (int i = 0; i < ends.size(); ++i) {
            const BenchmarkRun::CaseEnd& end = ends[i];
            const QJsonObject& report = engineReports[i];
            qInfo().noquote() << end.testCase.name << "ended:" << (end.abortReason.isEmpty() ? "normally" : end.abortReason)
                              << "sender exit" << end.senderExitCode << "peak" << end.sender.peakWorkingSetMiB << "MiB, cpu"
                              << end.sender.cpuSeconds << "s";
            QCOMPARE(end.abortReason, QString());
            QVERIFY(end.senderStarted);
            QVERIFY(!end.receiverStarted);
            QCOMPARE(end.senderExitCode, 0);
            QVERIFY2(end.sender.peakPrivateMiB > 20, "the engine was measured while it played");
            // The engine played, on the GPU path, the medium the planner put into the case.
            QCOMPARE(report.value("abort").toString(), QString());
            QCOMPARE(report.value("gpuPresentOnly").toBool(), true);
            QCOMPARE(report.value("requestedDurationMs").toInt(), CaseSeconds * 1000);
            const QJsonObject stream = report.value("streams").toArray().at(0).toObject();
            QCOMPARE(stream.value("file").toString(), QFileInfo(played[i]).fileName());
            QVERIFY2(stream.value("decodedFrames").toInteger() > 0, qPrintable(QJsonDocument(stream).toJson()));

            const QList<QJsonObject> lines = logLines(end.caseFolder);
            QVERIFY2(lines.size() >= 2, qPrintable(QString::number(lines.size())));
            QCOMPARE(lines.size(), end.resourceSamples.size());
            for (int line = 0; line < lines.size(); ++line)
                QCOMPARE(lines[line], end.resourceSamples.at(line).toObject());
        }
        // Samples with figures, in order of writing, against ps at the same moments.
        int sampleIndex = 0;
        int compared = 0;
        double worstShare = 0;
        for (const BenchmarkRun::CaseEnd& end : ends) {
            for (const QJsonObject& line : logLines(end.caseFolder)) {
                const QHash<QString, double> ps = probe.psAtSample.value(sampleIndex++);
                if (!line.contains("senderWorkingSetMiB"))
                    continue;
                const double logged = line.value("senderWorkingSetMiB").toDouble();
                const double byPs = ps.value("sender", -1);
                QVERIFY2(byPs > 0 && std::abs(byPs - logged) <= 0.05 * byPs,
                         qPrintable(QStringLiteral("sender at %1 ms: log %2 MiB, ps %3 MiB")
                                        .arg(line.value("elapsedMs").toInteger()).arg(logged).arg(byPs)));
                worstShare = std::max(worstShare, std::abs(byPs - logged) / byPs);
                QVERIFY(line.value("senderPrivateMiB").toDouble() <= logged + 1);
                ++compared;
            }
        }
        QVERIFY2(compared >= 4, qPrintable(QString::number(compared)));
        qInfo() << "memory figures compared with ps:" << compared << "largest difference" << worstShare * 100 << "%";
    }
};

QTEST_GUILESS_MAIN(RealRunTest)
#include "realrun_test.moc"
