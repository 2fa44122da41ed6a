// The built show program over its dispatch edge cases: which mode runs, what the exit status
// says, and that a headless run stays up. Every run gets a throw-away home and settings.
#include "apiclient.h"
#include "showprogram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <QTest>

namespace {

struct Outcome
{
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

QProcessEnvironment programEnvironment(const QTemporaryDir& home, const QString& platform)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return environment;
}

Outcome runProgram(const QStringList& arguments, const QString& platform, int timeoutMs = 60000, const QTemporaryDir& home = QTemporaryDir())
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment(home, platform));
    process.start(QStringLiteral(LUMORIN_PROGRAM), arguments);
    Outcome outcome;
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.exitCode = process.exitCode();
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Whether the API on `port` answers a status request without a token, as it must: refused.
// Once it does, the run is in its event loop; a connection alone is accepted by the system as
// soon as the API listens, before the run has taken over the signals.
bool apiRefusesWithoutToken(const QString& port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port.toUShort());
    if (!socket.waitForConnected(200))
        return false;
    socket.write("GET /api/v1/status HTTP/1.1\r\n\r\n");
    return socket.waitForReadyRead(1000) && socket.readAll().startsWith("HTTP/1.1 401 ");
}

// A free port on the loopback address, for a run's API.
QString freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return {};
    return QString::number(probe.serverPort());
}

// The CPU output test on the SDI path of a machine without devices: it answers "no device"
// (exit code 2) at once, which tells it apart from the GPU benchmark.
constexpr int CpuOutputTestRan = 2;
QStringList cpuOutputTest()
{
    return {"--kind", "SDI", "--output-report", "/dev/null"};
}

// The codec check on a folder that does not exist, with a report it cannot write: it answers
// 167 at once, so it is told apart from the output test by its code alone.
constexpr int CodecReportRefused = 167;
QStringList refusedCodecCheck()
{
    return {"--codec-self-test", "/nonexistent-lumorin-folder", "--codec-report", "/nonexistent-lumorin-folder/report.json"};
}

// The run ended with the code of the mode expected to win, which is a mode this build has.
void verifyExit(const Outcome& outcome, int exitCode)
{
    QVERIFY(outcome.finished);
    QVERIFY2(outcome.exitCode == exitCode, qPrintable(QString::number(outcome.exitCode) + outcome.errors));
    QVERIFY2(!outcome.errors.contains(QStringLiteral("is not available")), qPrintable(outcome.errors));
}

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

class ProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dispatch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("codec check alone") << refusedCodecCheck() << "offscreen" << CodecReportRefused;
        // The output test's row comes before the codec check's, whatever the order of the arguments.
        QTest::newRow("earlier row wins") << (refusedCodecCheck() + QStringList { "--output-test" } + cpuOutputTest()) << "offscreen"
                                          << CpuOutputTestRan;
        QTest::newRow("measurement run draws on the CPU") << (QStringList { "--output-test", "--gpu-video", "--cpu-video" } + cpuOutputTest()) << "offscreen" << CpuOutputTestRan;
        QTest::newRow("offscreen never uses the GPU") << (QStringList { "--output-test", "--gpu-video" } + cpuOutputTest()) << "offscreen" << CpuOutputTestRan;
    }

    // A window check without --headless reaches the show run's last stage and runs there.
    void guiCheckWithoutHeadless()
    {
        const Outcome outcome = runProgram({ "--settings-self-test" }, QStringLiteral("offscreen"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(!outcome.errors.contains(QStringLiteral("is not available")), qPrintable(outcome.errors));
    }
    void dispatch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        verifyExit(runProgram(arguments, platform), exitCode);
    }

    // A stage A check runs before any later stage is tested: the GUI diagnostics check passes
    // where the output test of stage C would have answered "no device".
    void stageAFirst()
    {
        verifyExit(runProgram(QStringList { "--output-test" } + cpuOutputTest() + QStringList { "--gui-diagnostics-self-test" },
                              QStringLiteral("offscreen")),
                   0);
    }

    // Stage D tests the DMX check before the MIDI check: its result comes from the DMX block.
    void stageDRunsDmxFirst()
    {
        const Outcome outcome = runProgram({ "--midi-self-test", "--dmx-self-test" }, QStringLiteral("offscreen"));
        QVERIFY(outcome.finished);
        QVERIFY2(outcome.exitCode == 0 || (outcome.exitCode >= 120 && outcome.exitCode <= 140),
                 qPrintable(QString::number(outcome.exitCode) + outcome.errors));
    }

    void gpuVideoOnAWindowingPlatform_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--cpu-video wins") << (QStringList { "--output-test", "--gpu-video", "--cpu-video" } + cpuOutputTest());
        QTest::newRow("measurement default") << (QStringList { "--output-test" } + cpuOutputTest());
    }
    void gpuVideoOnAWindowingPlatform()
    {
        if (!displayAvailable())
            QSKIP("needs the test script's X display");
        QFETCH(QStringList, arguments);
        verifyExit(runProgram(arguments, QStringLiteral("xcb")), CpuOutputTestRan);
    }

    // With --gpu-video on a display the output test is the GPU output benchmark: its report
    // names its pipeline and carries the GPU renderer's own record, which rendered.
    void gpuOutputBenchmarkOnAWindowingPlatform()
    {
        if (!displayAvailable())
            QSKIP("needs the test script's X display");
        QTemporaryDir work;
        const QString report = work.filePath(QStringLiteral("output-test.json"));
        const Outcome outcome = runProgram({ "--output-test", "--gpu-video", "--seconds", "2", "--source-name",
                                             QStringLiteral("Program Test %1").arg(QCoreApplication::applicationPid()),
                                             "--output-report", report },
                                           QStringLiteral("xcb"));
        QVERIFY(outcome.finished);
        // Without a receiver and possibly without an NDI runtime, sending may fall short: 0 or 4.
        QVERIFY2(outcome.exitCode == 0 || outcome.exitCode == 4, qPrintable(QString::number(outcome.exitCode) + outcome.errors));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(record.value("pipeline").toString(), QStringLiteral("Lumorin GPU / runtime AV output"));
        const QJsonObject native = record.value("renderer").toObject().value("native").toObject();
        QVERIFY2(native.value("delivered").toInteger() > 0, QJsonDocument(record).toJson().constData());
        QCOMPARE(record.value("renderer").toObject().value("readbacks").toInteger(), native.value("delivered").toInteger());
        // The pattern's pictures never pass the hook that times a medium's first frame.
        QCOMPARE(record.value("firstFrameMs").toInteger(), -1);
    }

    // The README's example show on a machine whose user has no sound server: the show runs
    // silent, and both its status (under "soundCards") and its log say why, from the start on.
    void exampleShowWithoutASoundServerSaysWhy()
    {
        QTemporaryDir work;
        QProcess maker;
        maker.start(QStringLiteral("bash"), { QStringLiteral(LUMORIN_SOURCE_DIR "/scripts/inside/make-example-show.sh"),
                                              work.filePath(QStringLiteral("show")) });
        QVERIFY(maker.waitForFinished(120000) && maker.exitCode() == 0);
        const QString project = QString::fromUtf8(maker.readAllStandardOutput()).trimmed();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + work.filePath(QStringLiteral("no-server")));
        ShowProgram show;
        QString error;
        QVERIFY2(show.start(QStringLiteral(LUMORIN_PROGRAM), project, work.filePath(QStringLiteral("home")), environment, &error),
                 qPrintable(error));
        const ApiClient client(show.port(), show.token());
        QJsonObject cards;
        const bool said = QTest::qWaitFor([&] {
            cards = client.status().body.value(QStringLiteral("soundCards")).toObject();
            return cards.value(QStringLiteral("state")).toString() == QLatin1String("waitingForServer");
        }, 30000);
        QVERIFY2(said, QJsonDocument(cards).toJson().constData());
        const QString reason = cards.value(QStringLiteral("error")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("sound ?server"), QRegularExpression::CaseInsensitiveOption).match(reason).hasMatch(),
                 qPrintable(reason));
        QVERIFY(QTest::qWaitFor([&] { return show.log().contains(QStringLiteral("Sound cards: ") + reason); }, 30000));
    }

    // Every run logs its GPU policy record at start, in this platform's terms only: the record
    // keeps its keys, and no value speaks of Direct3D. The copy-pool check that carries the run
    // finds no entry point in this Qt's media plug-in and says so with its full code.
    void startupLogsTheGpuPolicy_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("composition");
        QTest::newRow("offscreen") << "offscreen" << "CPU";
        QTest::newRow("X display") << "xcb" << "GPU";
    }
    void startupLogsTheGpuPolicy()
    {
        QFETCH(QString, platform);
        QFETCH(QString, composition);
        if (platform == QLatin1String("xcb") && !displayAvailable())
            QSKIP("needs the test script's X display");
        const Outcome outcome = runProgram({ "--gpu-copy-pool-self-test", "--gpu-video" }, platform);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.exitCode, 255);
        QVERIFY2(outcome.errors.contains(QStringLiteral("exit code 722 (reported as 255)")), qPrintable(outcome.errors));
        const QRegularExpressionMatch policy = QRegularExpression(QStringLiteral("Lumorin GPU policy: (\\{.*\\})")).match(outcome.errors);
        QVERIFY2(policy.hasMatch(), qPrintable(outcome.errors));
        const QJsonObject record = QJsonDocument::fromJson(policy.captured(1).toUtf8()).object();
        for (const char* key : { "timerPolicy", "requested", "defaultD3D11Device", "decoderDeviceScope", "policy",
                                 "decodingHardwareTypes", "renderAdapterIndex", "adapterMismatch", "textureTransfer" })
            QVERIFY2(record.contains(QLatin1String(key)), key);
        QString values = outcome.errors;
        values.remove(QStringLiteral("\"defaultD3D11Device\""));
        QVERIFY2(!values.contains(QStringLiteral("D3D")), qPrintable(outcome.errors));
        QVERIFY2(outcome.errors.contains(QStringLiteral("Lumorin video composition: %1").arg(composition)), qPrintable(outcome.errors));
    }

    void headlessRunStaysUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--headless") << QStringList { "--headless" };
        // A headless run never reaches the window checks.
        QTest::newRow("--headless with a window check") << QStringList { "--headless", "--projects-self-test" };
    }
    void headlessRunStaysUp()
    {
        QFETCH(QStringList, arguments);
        const Outcome outcome = runProgram(arguments, QStringLiteral("offscreen"), 2500);
        QVERIFY2(!outcome.finished, qPrintable(outcome.errors));
        QVERIFY(!outcome.errors.contains(QStringLiteral("not available")));
    }

    void apiTokenIsMadeOnlyOutsideHeadlessRuns_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("tokenLength");
        QTest::newRow("GUI start") << QStringList {} << 72;
        QTest::newRow("GUI check run") << QStringList { "--settings-self-test" } << 72;
        QTest::newRow("headless") << QStringList { "--headless" } << 0;
    }
    void apiTokenIsMadeOnlyOutsideHeadlessRuns()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, tokenLength);
        QTemporaryDir home;
        // Headless and GUI runs never end by themselves; a check run ends once its start is done.
        const bool staysUp = arguments.contains(QStringLiteral("--headless")) || arguments.isEmpty();
        const Outcome outcome = runProgram(arguments, QStringLiteral("offscreen"), staysUp ? 4000 : 60000, home);
        QCOMPARE(outcome.finished, !staysUp);
        const QString file = home.filePath(QStringLiteral("config/Trevask/Lumorin.conf"));
        const QString token = QSettings(file, QSettings::IniFormat).value(QStringLiteral("apiToken")).toString();
        QCOMPARE(token.size(), tokenLength);
        if (tokenLength) {
            QVERIFY(QRegularExpression(QStringLiteral("^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}){2}$")).match(token).hasMatch());
            // The token is a secret: only its owner may read the settings file.
            QCOMPARE(QFileInfo(file).permissions() & QFileDevice::Permissions::fromInt(0x0077), QFileDevice::Permissions());
        }
    }

    // The log line says in its quotes which port text was refused and why.
    void apiPortRules_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("privileged port") << "80" << "port 80 is reserved for system services \\(1023 or below\\)";
        QTest::newRow("1023") << "1023" << "port 1023 is reserved for system services \\(1023 or below\\)";
        QTest::newRow("above 16 bits") << "70000" << "port 70000 is above 65535";
        QTest::newRow("no number") << "abc" << "port 'abc' is not a number";
        QTest::newRow("port in use") << "in use" << "port %1 on 127\\.0\\.0\\.1: [^\"\\n]+";
    }
    void apiPortRules()
    {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        QTcpServer occupant;
        if (port == QLatin1String("in use")) {
            QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
            port = QString::number(occupant.serverPort());
            reason = reason.arg(port);
        }
        const Outcome outcome = runProgram({ "--headless", "--port", port }, QStringLiteral("offscreen"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.exitCode, 2);
        const QRegularExpression line(QStringLiteral("API listen failed: \"%1\"").arg(reason));
        QVERIFY2(line.match(outcome.errors).hasMatch(), qPrintable(outcome.errors));
    }

    void headlessRunEndsCleanlyOnSignals_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void headlessRunEndsCleanlyOnSignals()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir home;
        const QString port = freePort();
        QVERIFY(!port.isEmpty());
        QProcess process;
        process.setProcessEnvironment(programEnvironment(home, QStringLiteral("offscreen")));
        process.start(QStringLiteral(LUMORIN_PROGRAM), { "--headless", "--port", port });
        QVERIFY(process.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return apiRefusesWithoutToken(port); }, 30000));
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // The API never listens on the network without a token, even when one is passed empty:
    // it takes the stored token, so controllers set up with it keep working, and makes and
    // stores one only when none is stored. --token acts for this run alone.
    void networkApiGetsATokenWhenGivenNone_data()
    {
        QTest::addColumn<QStringList>("tokenArguments");
        QTest::addColumn<QString>("log");
        QTest::newRow("empty --token") << QStringList { "--token", "" } << "the stored token is used";
        QTest::newRow("--token last, without value") << QStringList { "--token" } << QString();
        QTest::newRow("another --token") << QStringList { "--token", "this-run-only" } << QString();
    }
    void networkApiGetsATokenWhenGivenNone()
    {
        QFETCH(QStringList, tokenArguments);
        QFETCH(QString, log);
        QTemporaryDir home;
        const QString file = home.filePath(QStringLiteral("config/Trevask/Lumorin.conf"));
        const QString stored = QStringLiteral("stored-token-of-the-controllers");
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("apiEnabled"), true);
            settings.setValue(QStringLiteral("apiLan"), true);
            settings.setValue(QStringLiteral("apiToken"), stored);
        }
        const QString port = freePort();
        QVERIFY(!port.isEmpty());
        // It listens (a failed listen ends with 2 at once) and goes on to the window, which stays
        // up; how soon depends on the machine, so the run lasts until the API answers.
        QProcess process;
        process.setProcessEnvironment(programEnvironment(home, QStringLiteral("offscreen")));
        process.start(QStringLiteral(LUMORIN_PROGRAM), QStringList { "--port", port } + tokenArguments);
        QVERIFY(process.waitForStarted());
        const bool answered = QTest::qWaitFor([&] {
            return process.state() != QProcess::Running || apiRefusesWithoutToken(port);
        }, 30000);
        const bool running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(answered && running, qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("new token was generated")), qPrintable(errors));
        if (!log.isEmpty())
            QVERIFY2(errors.contains(log), qPrintable(errors));
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("apiToken")).toString(), stored);
        // The token itself is never written to the log.
        QVERIFY(!errors.contains(stored));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
