// A real run: two cases over generated media (a 1080p25 clip and a still) played by the real
// engine, the copy the tester starts, to the stand-in NDI runtime with a receiver engine each.
// At every resource sample the test has asked ps about the same processes at the same moment;
// the memory in "resources.jsonl" must agree within 5 %, and each case must end with its engines
// gone.
#include "tester/benchmarkrun.h"
#include "tester/enginearguments.h"

#include "mediafixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QElapsedTimer>

#include <csignal>

#include <utility>

namespace {

constexpr double BytesPerMiB = 1048576.0;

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

// The machine's probe, asking ps about each engine at the very moment the tester reads it: a
// receiver maps and unmaps whole 1080p frames 25 times a second, so its resident size moves by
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

}

class RealRunTest : public QObject
{
    Q_OBJECT

private slots:
    void twoCasesOverGeneratedMedia()
    {
        QTemporaryDir media;
        const QString clip = media.filePath("clip 1080p25.mp4");
        QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=20", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=20:sample_rate=48000", "-c:v", "libx264", "-preset",
                                        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip }));
        const QString still = MediaFixtures::stillImage(QDir(media.path()));
        QVERIFY(!still.isEmpty());

        QList<TestCase> cases;
        for (const QString& medium : { clip, still }) {
            TestCase testCase;
            testCase.name = QFileInfo(medium).fileName();
            testCase.kind = CaseKind::ndi;
            testCase.args = EngineArguments::ndiWithAudio({ 1920, 1080, 25 }, 12) + QStringList{ "--media", medium };
            testCase.receiver = true;
            testCase.audio = true;
            testCase.seconds = 12;
            cases << testCase;
        }

        QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        system.insert("NDI_RUNTIME_DIR_V6", LUMORIN_NDI_STANDIN);
        PsCheckingProbe probe;
        QTemporaryDir reports;
        BenchmarkRun run(probe);
        run.setEnvironment(system);
        run.setClock([&probe](qint64 elapsedMs) {
            probe.caseMs = elapsedMs;
            return elapsedMs;
        });
        QList<BenchmarkRun::CaseEnd> ends;
        QList<qint64> pidsAtEnd;
        connect(&run, &BenchmarkRun::caseEnded, this, [&](const BenchmarkRun::CaseEnd& end) {
            ends << end;
            for (qint64 pid : probe.pids) {
                if (alive(pid))
                    pidsAtEnd << pid;
            }
        });
        QVERIFY(run.begin(cases, { LUMORIN_ENGINE, reports.path(), 12, false }));
        QTRY_VERIFY_WITH_TIMEOUT(!run.active(), 180000);
        QCOMPARE(ends.size(), 2);
        QCOMPARE(pidsAtEnd, QList<qint64>());

        int compared = 0;
        for (const BenchmarkRun::CaseEnd& end : ends) {
            qInfo().noquote() << end.testCase.name << "ended:" << (end.abortReason.isEmpty() ? "normally" : end.abortReason)
                              << "sender exit" << end.senderExitCode << "receiver exit" << end.receiverExitCode
                              << "sender peak" << end.sender.peakWorkingSetMiB << "MiB, cpu" << end.sender.cpuSeconds << "s";
            QCOMPARE(end.abortReason, QString());
            QCOMPARE(end.senderExitCode, 0);
            QCOMPARE(end.receiverExitCode, 0);
            QVERIFY2(end.sender.peakPrivateMiB > 20, "the engine was measured while it played");
            const QList<QJsonObject> lines = logLines(end.caseFolder);
            QVERIFY(lines.size() >= 3);
            for (int i = 0; i < lines.size(); ++i)
                QCOMPARE(lines[i], end.resourceSamples.at(i).toObject());
        }
        // Samples with figures, in order of writing, against ps at the same moments.
        int sampleIndex = 0;
        double worstShare = 0;
        for (const BenchmarkRun::CaseEnd& end : ends) {
            for (const QJsonObject& line : logLines(end.caseFolder)) {
                const QHash<QString, double> ps = probe.psAtSample.value(sampleIndex++);
                for (const QString& role : { QStringLiteral("sender"), QStringLiteral("receiver") }) {
                    if (!line.contains(role + "WorkingSetMiB"))
                        continue;
                    const double logged = line.value(role + "WorkingSetMiB").toDouble();
                    const double byPs = ps.value(role, -1);
                    QVERIFY2(byPs > 0 && std::abs(byPs - logged) <= 0.05 * byPs,
                             qPrintable(QStringLiteral("%1 at %2 ms: log %3 MiB, ps %4 MiB")
                                            .arg(role).arg(line.value("elapsedMs").toInteger()).arg(logged).arg(byPs)));
                    worstShare = std::max(worstShare, std::abs(byPs - logged) / byPs);
                    QVERIFY(line.value(role + "PrivateMiB").toDouble() <= logged + 1);
                    ++compared;
                }
            }
        }
        QVERIFY2(compared >= 8, qPrintable(QString::number(compared)));
        qInfo() << "memory figures compared with ps:" << compared << "largest difference" << worstShare * 100 << "%";
    }
};

QTEST_GUILESS_MAIN(RealRunTest)
#include "realrun_test.moc"
