// A run of the tester keeps the machine and its display awake: the login manager's lock and the
// screen saver's inhibit are taken when the run starts, held while its engine runs, and given back
// when it ends, when it is stopped and when the window goes during it. Without the services the
// run goes on. The services are stand-ins on a private bus that serves as the machine's system
// and session bus.

#include "fakepowerservices.h"
#include "privatebus.h"
#include "tester/benchmarkwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QList<QStringList> lockArguments { { "sleep:idle", "TrevaskBenchmark", "Benchmark run in progress", "block" } };
const QList<QStringList> displayArguments { { "TrevaskBenchmark", "Benchmark run in progress" } };

template<typename Widget>
Widget* child(const BenchmarkWindow& window, const QString& name)
{
    auto* widget = window.findChild<Widget*>(name);
    if (!widget)
        qFatal("the window has no %s", qPrintable(name));
    return widget;
}

// The engine the window starts: a stand-in beside this test's program that notes its process id
// in `pidFile` and runs until `goFile` appears.
void placeEngine(const QString& pidFile, const QString& goFile)
{
    QFile engine(QCoreApplication::applicationDirPath() + "/LumorinBenchmarkEngine");
    QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    engine.write("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nwhile [ ! -e '" + goFile.toUtf8()
                 + "' ]; do sleep 0.1; done\nexit 0\n");
    engine.close();
    QVERIFY(engine.setPermissions(engine.permissions() | QFileDevice::ExeOwner));
}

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
    void heldForTheRun();
    void givenBackAtStop();
    void givenBackWhenWindowGoes();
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
    QFile::remove(QCoreApplication::applicationDirPath() + "/LumorinBenchmarkEngine");
    QFile::remove(pidFile);
    QFile::remove(goFile);
}

std::unique_ptr<BenchmarkWindow> RunKeepAwakeTest::startedRun()
{
    placeEngine(pidFile, goFile);
    auto window = std::make_unique<BenchmarkWindow>(TesterOptions::parse(QStringList { "TrevaskBenchmark" }));
    window->show();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(0);
    child<QCheckBox>(*window, "ndiCheck")->setChecked(false);
    child<QCheckBox>(*window, "blackmagicCheck")->setChecked(true);
    child<QSpinBox>(*window, "durationSpin")->setValue(5);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(work.path());
    child<QPushButton>(*window, "startButton")->click();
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

// Taken at the start, held while the engine runs, given back when the run ends by itself.
void RunKeepAwakeTest::heldForTheRun()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    const auto window = startedRun();
    QVERIFY(window);
    verifyHeld(services);
    if (QTest::currentTestFailed())
        return;
    QFile(goFile).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    verifyGivenBack(services);
}

void RunKeepAwakeTest::givenBackAtStop()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    const auto window = startedRun();
    QVERIFY(window);
    verifyHeld(services);
    if (QTest::currentTestFailed())
        return;
    child<QPushButton>(*window, "stopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->runActive(), 30000);
    verifyGivenBack(services);
}

// The window destroyed while its engine runs (the tester's program ending during a run).
void RunKeepAwakeTest::givenBackWhenWindowGoes()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    auto window = startedRun();
    QVERIFY(window);
    verifyHeld(services);
    if (QTest::currentTestFailed())
        return;
    window.reset();
    verifyGivenBack(services);
}

QTEST_MAIN(RunKeepAwakeTest)
#include "runkeepawake_test.moc"
