// A run of the tester keeps the machine and its display awake: the login manager's lock and the
// screen saver's inhibit are taken when the run starts, held while its engine runs, and given back
// when it ends, when it is stopped and when the window goes during it. Without the services the
// run goes on. The services are stand-ins on a private bus that serves as the machine's system
// and session bus.

#include "benchmarkwindowrun.h"
#include "fakepowerservices.h"
#include "privatebus.h"
#include "tester/benchmarkwindow.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using BenchmarkWindowRun::child;

const QList<QStringList> lockArguments { { "sleep:idle", "TrevaskBenchmark", "Benchmark run in progress", "block" } };
const QList<QStringList> displayArguments { { "TrevaskBenchmark", "Benchmark run in progress" } };

// The engine the window starts: a stand-in that notes its process id in `pidFile` and runs until
// `goFile` appears.
QByteArray engineScript(const QString& pidFile, const QString& goFile)
{
    return "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nwhile [ ! -e '" + goFile.toUtf8()
        + "' ]; do sleep 0.1; done\nexit 0\n";
}

// How a run comes to its end: its engine finishes, the operator clicks Stop, or the window goes
// while the engine runs.
enum class RunEnd { EngineFinishes, StopClicked, WindowDestroyed };

qint64 readPid(const QString& pidFile)
{
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

}

class RunKeepAwakeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runGoesOnWithoutServices();
    void heldForTheRun_data();
    void heldForTheRun();
    void cleanup();

private:
    // A Custom run of one Blackmagic case started with the stand-in engine; nullptr when the
    // engine did not come up.
    std::unique_ptr<BenchmarkWindow> startedRun();
    // The run holds both parts, and its engine holds no copy of the lock.
    void verifyHeld(const FakePowerServices& services);
    void verifyGivenBack(const FakePowerServices& services);

    PrivateBus bus;
    QTemporaryDir work;
    QString pidFile;
    QString goFile;
};

void RunKeepAwakeTest::initTestCase()
{
    QString error;
    QVERIFY2(bus.start(&error), qPrintable(error));
    // The window asks the machine's buses: here both are the private one. Set before anything in
    // this program connects to a bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    pidFile = work.filePath("engine.pid");
    goFile = work.filePath("go");
}

void RunKeepAwakeTest::cleanup()
{
    QFile::remove(BenchmarkWindowRun::engineBesideProgram());
    QFile::remove(pidFile);
    QFile::remove(goFile);
}

std::unique_ptr<BenchmarkWindow> RunKeepAwakeTest::startedRun()
{
    auto window = BenchmarkWindowRun::startedRun(engineScript(pidFile, goFile), work.path());
    if (!window->runActive() || !QTest::qWaitFor([this] { return readPid(pidFile) > 0; }, 30000))
        return nullptr;
    return window;
}

void RunKeepAwakeTest::verifyHeld(const FakePowerServices& services)
{
    QCOMPARE(services.lockRequests(), lockArguments);
    QCOMPARE(services.displayRequests(), displayArguments);
    QCOMPARE(services.locksHeld(), 1);
    QVERIFY(services.lockCopiesIn(QCoreApplication::applicationPid()) > 0);
    QCOMPARE(services.lockCopiesIn(readPid(pidFile)), 0);
    QCOMPARE(services.displayCookiesHeld().size(), 1);
    QVERIFY(services.displayCookiesReturned().isEmpty());
}

void RunKeepAwakeTest::verifyGivenBack(const FakePowerServices& services)
{
    QTRY_COMPARE(services.locksHeld(), 0);
    QCOMPARE(services.lockCopiesIn(QCoreApplication::applicationPid()), 0);
    QVERIFY(services.displayCookiesHeld().isEmpty());
    QCOMPARE(services.displayCookiesReturned().size(), 1);
    // One request per run.
    QCOMPARE(services.lockRequests().size(), 1);
}

// No login manager and no screen saver on the bus: one line in the log, and the run starts its
// engine and ends as it would otherwise.
void RunKeepAwakeTest::runGoesOnWithoutServices()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Keep awake: the system may sleep .*; the display may blank .*$"));
    const auto window = startedRun();
    QVERIFY(window);
    QFile(goFile).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    QVERIFY(child<QLabel>(*window, "statusLabel")->text().startsWith("Complete."));
}

void RunKeepAwakeTest::heldForTheRun_data()
{
    QTest::addColumn<RunEnd>("end");
    QTest::newRow("the run ends by itself") << RunEnd::EngineFinishes;
    QTest::newRow("the run is stopped") << RunEnd::StopClicked;
    // The tester's program ending during a run.
    QTest::newRow("the window goes while its engine runs") << RunEnd::WindowDestroyed;
}

// Taken at the start, held while the engine runs, given back however the run ends.
void RunKeepAwakeTest::heldForTheRun()
{
    QFETCH(RunEnd, end);
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    auto window = startedRun();
    QVERIFY(window);
    verifyHeld(services);
    if (QTest::currentTestFailed())
        return;
    switch (end) {
    case RunEnd::EngineFinishes:
        QFile(goFile).open(QIODevice::WriteOnly);
        break;
    case RunEnd::StopClicked:
        child<QPushButton>(*window, "stopButton")->click();
        break;
    case RunEnd::WindowDestroyed:
        window.reset();
        break;
    }
    // A window that went has no run left to wait for.
    if (window)
        QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    verifyGivenBack(services);
}

QTEST_MAIN(RunKeepAwakeTest)
#include "runkeepawake_test.moc"
