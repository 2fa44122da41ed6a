// The update check that the show program makes by itself after it starts, watched from outside
// on the X display: with "Check for updates at startup" on it asks the update host once, and a
// check that fails shows the operator nothing, no box over the show; with the setting off the
// host hears nothing. The run opens the API to the network without a stored token, so a token
// is made; it never appears in the run's log.
#include "programwindows.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

constexpr int Patience = 60000;
// The start splash's size; any other viewable window of the run is the main window or a box.
constexpr int SplashWidth = 960;
constexpr int SplashHeight = 540;

// An update host that takes each connection and closes it at once: every check fails.
class RefusingHost : public QTcpServer
{
public:
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        QTcpSocket socket;
        socket.setSocketDescriptor(descriptor);
        socket.abort();
    }
};

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The run's log so far, read without waiting.
void readLog(QProcess& program, QString& log)
{
    log += QString::fromUtf8(program.readAllStandardError());
}

// The viewable windows of the run, the splash left out.
std::vector<ProgramWindows::Shown> shownWindows(const ProgramWindows& screen, qint64 pid)
{
    std::vector<ProgramWindows::Shown> shown;
    for (const ProgramWindows::Shown& window : screen.viewableOf(pid)) {
        if (window.width != SplashWidth || window.height != SplashHeight)
            shown.push_back(window);
    }
    return shown;
}

}

class StartupUpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test script's X display");
    }

    void silentAtStart_data()
    {
        QTest::addColumn<bool>("updates");
        QTest::newRow("check at startup") << true;
        QTest::newRow("no check at startup") << false;
    }

    void silentAtStart()
    {
        QFETCH(bool, updates);
        const ProgramWindows screen;
        QVERIFY(screen.usable());
        RefusingHost host;
        QVERIFY(host.listen(QHostAddress::LocalHost, 0));
        const quint16 apiPort = freePort();
        QVERIFY(apiPort);

        QTemporaryDir home;
        const QString settingsFile = home.filePath(QStringLiteral("config/Trevask/Lumorin.conf"));
        {
            QSettings settings(settingsFile, QSettings::IniFormat);
            settings.setValue(QStringLiteral("updates"), updates);
            settings.setValue(QStringLiteral("updateHost"), QStringLiteral("127.0.0.1:%1").arg(host.serverPort()));
            settings.setValue(QStringLiteral("apiEnabled"), true);
            settings.setValue(QStringLiteral("apiLan"), true);
            settings.setValue(QStringLiteral("apiPort"), apiPort);
        }
        const QString project = home.filePath(QStringLiteral("Show.lumorin"));
        {
            QFile file(project);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"schemaVersion": 1, "name": "Update", "defaults": {}, "cues": []})");
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(QStringLiteral(LUMORIN_PROGRAM), { QStringLiteral("--project"), project });
        QVERIFY(program.waitForStarted(30000));

        // Up: the main window is shown and, with the setting on, the check has been answered.
        QString log;
        QDeadlineTimer deadline(Patience);
        const auto up = [&] {
            readLog(program, log);
            return !shownWindows(screen, program.processId()).empty()
                && (!updates || log.contains(QStringLiteral("Update check:")));
        };
        while (program.state() == QProcess::Running && !deadline.hasExpired() && !up())
            QTest::qWait(50);
        const bool wasUp = up();
        // A box would be mapped at once with the answer; for two seconds only the window shows.
        std::size_t mostShown = 0;
        QDeadlineTimer watch(2000);
        while (wasUp && program.state() == QProcess::Running && !watch.hasExpired()) {
            mostShown = std::max(mostShown, shownWindows(screen, program.processId()).size());
            QTest::qWait(50);
        }
        const bool running = program.state() == QProcess::Running;
        program.kill();
        program.waitForFinished(10000);
        readLog(program, log);

        QVERIFY2(wasUp && running, qPrintable(log));
        QCOMPARE(host.connections, updates ? 1 : 0);
        QCOMPARE(mostShown, std::size_t(1));
        const QString token = QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("apiToken")).toString();
        QCOMPARE(token.size(), 72);
        QVERIFY2(!log.contains(token) && !log.contains(token.left(36)), qPrintable(log));
    }
};

QTEST_MAIN(StartupUpdateCheckTest)
#include "startupupdatecheck_test.moc"
