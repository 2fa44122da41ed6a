// The reports the output modes leave for the tester, as they lie on disk after a run of the built
// program: the GPU output benchmark's, the processor output test's, the output inventory and the
// NDI receiver's. Each names the machine's devices, runtimes and media, so each must come out
// owner-only (also where it replaces an earlier report everyone could read) and whole; and a
// report that cannot be written fails its run with the mode's own code.
#include "filemode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = QStringLiteral(LUMORIN_PROGRAM);
// A run of a few seconds, with the program's start and its renderer's on a loaded machine.
constexpr int RunDeadlineMs = 120000;
// What an earlier run left: readable by everyone, and not what this run reports.
const QByteArray EarlierReport = "{\"earlier\": true}\n";

struct Outcome
{
    int exitCode = -1;
    QJsonObject report;
    int mode = -1;
};

} // namespace

class OutputReportsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString emptyRuntimeFolder;
    int runs = 0;

    // The stand-in NDI runtime the build puts beside the program, or a folder without any.
    QProcessEnvironment environment(bool withRuntime) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NDI_RUNTIME_DIR_V6"),
                           withRuntime ? QFileInfo(Program).dir().filePath(QStringLiteral("ndi-standin")) : emptyRuntimeFolder);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("LUMORIN_VIRTUAL_DECKLINK_DIR"));
        environment.remove(QStringLiteral("LUMORIN_BENCHMARK_MEASUREMENT_EVENT"));
        return environment;
    }

    void start(QProcess& process, const QStringList& arguments, bool withRuntime) const
    {
        process.setProcessEnvironment(environment(withRuntime));
        process.setWorkingDirectory(work.path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(Program, arguments);
    }

    // The exit code within the deadline; a run that hangs is killed and counts as -1.
    static int finish(QProcess& process)
    {
        if (!process.waitForFinished(RunDeadlineMs)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    static Outcome outcome(int exitCode, const QString& report)
    {
        QFile file(report);
        const QJsonObject object = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        return { exitCode, object, FileMode::of(report) };
    }

    // A folder of its own per run, holding only an earlier report everyone could read.
    QString earlierReport(const QString& name)
    {
        const QString folder = work.filePath(QStringLiteral("run-%1").arg(++runs));
        QDir().mkpath(folder);
        const QString report = QDir(folder).filePath(name);
        FileMode::make(report, EarlierReport, 0644);
        return report;
    }

    // A sender name of its own, so another test's senders are never found instead.
    QString sourceName() const
    {
        return QStringLiteral("Lumorin Reports %1-%2").arg(QCoreApplication::applicationPid()).arg(runs);
    }

    static QStringList withReport(QStringList arguments, const QString& report)
    {
        return arguments << QStringLiteral("--output-report") << report;
    }

    // The report replaced whole and owner-only, and nothing else left in its folder (no
    // temporary file of a write that never finished).
    static void verifyOwnerOnlyAndWhole(const Outcome& run, const QString& report)
    {
        QVERIFY2(!run.report.isEmpty() && !run.report.contains(QStringLiteral("earlier")),
                 qPrintable(QJsonDocument(run.report).toJson()));
        QCOMPARE(run.mode, 0600);
        QCOMPARE(QDir(QFileInfo(report).path()).entryList(QDir::Files | QDir::Hidden), QStringList { QFileInfo(report).fileName() });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        FileMode::useCommonMask();
        emptyRuntimeFolder = work.filePath(QStringLiteral("no-runtime"));
        QVERIFY(QDir().mkpath(emptyRuntimeFolder));
    }

    void ownerOnlyAndWhole_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withRuntime");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const QStringList output { "--output-test", "--kind", "NDI", "--width", "640", "--height", "360", "--seconds", "3" };
        QTest::newRow("GPU output benchmark") << (output + QStringList { "--gpu-video" }) << true << 0 << "pipeline"
                                              << "Lumorin GPU / runtime AV output";
        QTest::newRow("processor output test") << output << true << 0 << "ndiRuntimeStandIn" << "true";
        QTest::newRow("output inventory") << QStringList { "--output-probe" } << true << 0 << "ndiRuntime" << "true";
        QTest::newRow("receiver without a runtime")
            << QStringList { "--ndi-receive-test", "--source", "Nobody", "--seconds", "1" } << false << 220 << "exitCode" << "220";
    }

    void ownerOnlyAndWhole()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withRuntime);
        QFETCH(int, exitCode);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString report = earlierReport(QStringLiteral("report.json"));
        QProcess process;
        start(process, withReport(arguments + QStringList { "--source-name", sourceName() }, report), withRuntime);
        const Outcome run = outcome(finish(process), report);
        QCOMPARE(run.exitCode, exitCode);
        verifyOwnerOnlyAndWhole(run, report);
        QCOMPARE(run.report.value(key).toVariant().toString(), value);
    }

    // The receiver's full report, written once it has received from a sender of its own.
    void receiverBesideItsSender()
    {
        const QString report = earlierReport(QStringLiteral("receive.json"));
        const QString sent = work.filePath(QStringLiteral("run-%1-send.json").arg(runs));
        QProcess sender;
        start(sender,
              { "--output-test", "--kind", "NDI", "--width", "640", "--height", "360", "--seconds", "6", "--source-name",
                sourceName(), "--output-report", sent },
              true);
        QProcess receiver;
        start(receiver, withReport({ "--ndi-receive-test", "--source", sourceName(), "--seconds", "2" }, report), true);
        const Outcome run = outcome(finish(receiver), report);
        QCOMPARE(finish(sender), 0);
        QCOMPARE(run.exitCode, 0);
        verifyOwnerOnlyAndWhole(run, report);
        QVERIFY2(run.report.value(QStringLiteral("videoFrames")).toInteger() >= 6, qPrintable(QJsonDocument(run.report).toJson()));
    }

    // A report under a plain file can never be made: the run says so by its code, not by a pass.
    void unwritableReportFailsTheRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withRuntime");
        QTest::addColumn<int>("exitCode");
        const QStringList output { "--output-test", "--kind", "NDI", "--width", "320", "--height", "180", "--seconds", "1" };
        QTest::newRow("GPU output benchmark") << (output + QStringList { "--gpu-video" }) << true << 1;
        QTest::newRow("processor output test") << output << true << 5;
        QTest::newRow("output inventory") << QStringList { "--output-probe" } << true << 1;
    }

    void unwritableReportFailsTheRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withRuntime);
        QFETCH(int, exitCode);
        const QString plainFile = earlierReport(QStringLiteral("plain"));
        QProcess process;
        start(process, withReport(arguments + QStringList { "--source-name", sourceName() }, plainFile + QStringLiteral("/report.json")),
              withRuntime);
        QCOMPARE(finish(process), exitCode);
    }
};

QTEST_GUILESS_MAIN(OutputReportsTest)
#include "outputreports_test.moc"
