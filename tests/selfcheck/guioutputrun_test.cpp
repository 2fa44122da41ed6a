// The GUI output acceptance run as the tester meets it: a separate program whose exit code,
// report, progress file, heartbeat block and measurement event are all it leaves behind.
#include "measure/benchmarkmeasurement.h"
#include "platform/system/heartbeatblock.h"

#include "filemode.h"
#include "mediafixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

const QString Program = QStringLiteral(LUMORIN_PROGRAM);

QProcessEnvironment runEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NDI_RUNTIME_DIR_V6"), QFileInfo(Program).dir().filePath(QStringLiteral("ndi-standin")));
    environment.remove(QStringLiteral("LUMORIN_VIRTUAL_DECKLINK_DIR"));
    environment.remove(QStringLiteral("LUMORIN_BENCHMARK_MEASUREMENT_EVENT"));
    environment.remove(QStringLiteral("LUMORIN_STALL_STACK_DIAGNOSTIC"));
    environment.remove(QStringLiteral("LUMORIN_HIDE_PLAYER_PREVIEW"));
    return environment;
}

// Ten seconds of moving picture with a tone: longer than the scripted form, so the cue still
// plays when it is paused, resumed and stopped.
QString clip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("gui-run.mp4"));
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=10:sample_rate=48000", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", "-c:a", "aac", "-shortest", path })
        ? path
        : QString();
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The longest "gui.heartbeat" gap of the run's timing records, in milliseconds.
double longestHeartbeatGapMs(const QJsonObject& report)
{
    double longest = 0;
    for (const QJsonValue& value : report.value(QStringLiteral("playbackTrace")).toArray()) {
        const QJsonObject record = value.toObject();
        if (record.value(QStringLiteral("operation")).toString() == QStringLiteral("gui.heartbeat"))
            longest = qMax(longest, record.value(QStringLiteral("durationMs")).toDouble());
    }
    return longest;
}

// Whether the process's main thread, its GUI thread, is stopped by now: a sent SIGSTOP may take
// a moment to reach a thread that is running on another processor.
bool mainThreadStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "T";
}

bool shmNameExists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromLatin1(HeartbeatBlock::objectName(pid)));
}

} // namespace

class GuiOutputRunTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString media;
    int runs = 0;

    QString reportPath(const QString& name) const { return QDir(work.path()).filePath(name); }

    // Starts the run; the caller waits with a deadline of its own.
    void start(QProcess& process, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A sender name of its own, so runs of other test processes are never found instead.
        const QString source = QStringLiteral("Lumorin GUI Run %1-%2").arg(QCoreApplication::applicationPid()).arg(++runs);
        process.start(Program, QStringList { QStringLiteral("--gui-output-self-test") } + arguments
                                   + QStringList { QStringLiteral("--source-name"), source });
        QVERIFY(process.waitForStarted(20000));
    }

    // The exit code within the deadline; a run that hangs is killed and fails the test.
    int finish(QProcess& process, int deadlineMs)
    {
        if (!process.waitForFinished(deadlineMs)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        media = clip(QDir(work.path()));
        QVERIFY(!media.isEmpty());
    }

    // Every check before the window answers with its own code and leaves neither file behind.
    void setUpFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        const QString folder = work.path();
        QTest::newRow("no medium") << QStringList {} << 195;
        QTest::newRow("medium is a folder") << QStringList { "--media", folder } << 195;
        QTest::newRow("output config is an array") << QStringList { "--media", media, "--output-config", "[]" } << 217;
        QTest::newRow("output config is broken") << QStringList { "--media", media, "--output-config", "{\"kind\":" } << 217;
        QTest::newRow("no screen for the monitor") << QStringList { "--media", media, "--kind", "Monitor" } << 218;
        QTest::newRow("no SDI device without a mode")
            << QStringList { "--media", media, "--output-config", "{\"name\":\"x\"}" } << 196;
        QTest::newRow("layout file missing")
            << QStringList { "--media", media, "--video-layout-file", folder + "/missing.json" } << 216;
        QJsonArray sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen.append(QJsonObject { { "kind", "NDI" } });
        QTest::newRow("sixteen extra outputs")
            << QStringList { "--media", media, "--extra-outputs", QString::fromUtf8(QJsonDocument(sixteen).toJson(QJsonDocument::Compact)) }
            << 219;
    }
    void setUpFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        const QString report = reportPath(QStringLiteral("set-up.json"));
        QProcess process;
        start(process, arguments + QStringList { "--output-report", report }, runEnvironment());
        QCOMPARE(finish(process, 60000), code);
        QVERIFY(!QFile::exists(report));
        QVERIFY(!QFile::exists(report + QStringLiteral(".progress")));
    }

    // A progress file that cannot be written fails the run even though the report was written
    // and every frame count passed; the report says why.
    void unwritableProgressFailsTheRun()
    {
        const QString report = reportPath(QStringLiteral("progress-blocked.json"));
        QVERIFY(QDir().mkpath(report + QStringLiteral(".progress")));
        QProcess process;
        start(process, { "--media", media, "--output-report", report }, runEnvironment());
        QCOMPARE(finish(process, 120000), 199);
        const QJsonObject written = readJson(report);
        QVERIFY(written.value(QStringLiteral("progressWriteFailures")).toInteger() >= 1);
        QVERIFY(written.value(QStringLiteral("stopped")).toBool());
    }

    // A report folder that does not exist: the run cannot report, so it does not pass.
    void unwritableReportFailsTheRun()
    {
        const QString report = reportPath(QStringLiteral("absent/report.json"));
        QProcess process;
        start(process, { "--media", media, "--continuous", "--seconds", "3", "--output-report", report }, runEnvironment());
        QCOMPARE(finish(process, 120000), 199);
        QVERIFY(!QFile::exists(report));
    }

    // Seen from another process: the heartbeat advances while the window runs, stands still while
    // the program gets no processor, and its name is gone after the run; the measurement event is
    // set at the end, and the stall shows in the report's timing records.
    void heartbeatAndEventSeenFromOutside()
    {
        const QString report = reportPath(QStringLiteral("heartbeat.json"));
        const QString eventName = BenchmarkMeasurement::newName();
        BenchmarkMeasurement event(eventName);
        QVERIFY(event.exists());
        // A report of an earlier run that everyone could read is replaced by an owner-only one.
        FileMode::useCommonMask();
        QVERIFY(FileMode::make(report, "{}", 0644));
        QProcessEnvironment environment = runEnvironment();
        environment.insert(QStringLiteral("LUMORIN_STALL_STACK_DIAGNOSTIC"), QStringLiteral("1"));
        environment.insert(QStringLiteral("LUMORIN_BENCHMARK_MEASUREMENT_EVENT"), eventName);
        QProcess process;
        start(process, { "--media", media, "--continuous", "--seconds", "8", "--output-report", report }, environment);
        const qint64 pid = process.processId();

        QTRY_VERIFY_WITH_TIMEOUT(HeartbeatBlock::read(pid) != 0, 30000);
        const quint64 first = HeartbeatBlock::read(pid);
        QTRY_VERIFY_WITH_TIMEOUT(HeartbeatBlock::read(pid) > first, 5000);
        QVERIFY(!event.isSignalled());

        ::kill(pid_t(pid), SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(mainThreadStopped(pid), 5000);
        const quint64 stopped = HeartbeatBlock::read(pid);
        QThread::msleep(400);
        const quint64 stillStopped = HeartbeatBlock::read(pid);
        ::kill(pid_t(pid), SIGCONT);
        QCOMPARE(stillStopped, stopped);
        QTRY_VERIFY_WITH_TIMEOUT(HeartbeatBlock::read(pid) > stopped, 5000);

        QCOMPARE(finish(process, 120000), 0);
        QVERIFY(!shmNameExists(pid));
        QVERIFY(event.isSignalled());
        const QJsonObject written = readJson(report);
        QVERIFY(written.value(QStringLiteral("stackDiagnostic")).toBool());
        QVERIFY(written.value(QStringLiteral("measurementEndSignalled")).toBool());
        QVERIFY2(longestHeartbeatGapMs(written) >= 300, qPrintable(QString::number(longestHeartbeatGapMs(written))));
        // The run measured past one progress tick: the progress file is whole and partial.
        const QJsonObject progress = readJson(report + QStringLiteral(".progress"));
        QVERIFY(progress.value(QStringLiteral("partial")).toBool());
        QVERIFY(progress.value(QStringLiteral("mediaFrameMetrics")).toObject().value(QStringLiteral("frames")).toInteger() > 0);
        // Both name the machine's paths and devices: only their owner may read them.
        QCOMPARE(FileMode::of(report), 0600);
        QCOMPARE(FileMode::of(report + QStringLiteral(".progress")), 0600);
    }
};

QTEST_GUILESS_MAIN(GuiOutputRunTest)
#include "guioutputrun_test.moc"
