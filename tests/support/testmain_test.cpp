// The end of a test program whose pass player thread is still inside a player's call when the
// application object goes, as a player torn down on a loaded machine keeps it. The program is run
// as a child of this test: its one case keeps the thread busy past the join's two seconds, passes
// or fails, and the program ends. The rest of its teardown takes a while (as unloading the media
// and graphics libraries does), long enough that a thread left running comes back out of its call
// meanwhile and goes on into a process that is ending. The child ends with its test result,
// without that thread going on.
#include "testmain.h"

#include "engine/passplayerthread.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* ChildVariable = "LUMORIN_TEST_MAIN_CHILD";
constexpr const char* WentOn = "worker went on after the application";
constexpr int BusyMs = 3000;

void slowTeardown()
{
    QThread::msleep(2 * BusyMs);
}

}

class TestMainTest : public QObject
{
    Q_OBJECT

private slots:
    void aBusyThreadAtTheEndKeepsTheResult_data();
    void aBusyThreadAtTheEndKeepsTheResult();
    void child();
};

void TestMainTest::aBusyThreadAtTheEndKeepsTheResult_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("status");
    QTest::newRow("passed") << QStringLiteral("pass") << 0;
    QTest::newRow("failed") << QStringLiteral("fail") << 1;
}

void TestMainTest::aBusyThreadAtTheEndKeepsTheResult()
{
    QFETCH(QString, outcome);
    QFETCH(int, status);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), outcome);
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("child") });
    QVERIFY(process.waitForFinished(60000));
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(!errors.contains(WentOn), errors.constData());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
}

// The child's case: its pass player thread busy for BusyMs as the program ends.
void TestMainTest::child()
{
    const QString outcome = qEnvironmentVariable(ChildVariable);
    if (outcome.isEmpty())
        QSKIP("the child program's case");
    std::atexit(slowTeardown);
    auto* busy = new QObject;
    busy->moveToThread(PassPlayerThread::thread());
    QMetaObject::invokeMethod(busy, [] {
        QThread::msleep(BusyMs);
        std::fprintf(stderr, "%s\n", WentOn);
        std::fflush(stderr);
    }, Qt::QueuedConnection);
    QThread::msleep(100);
    if (outcome == QLatin1String("fail"))
        QFAIL("the child's case fails as asked");
}

LUMORIN_TEST_MAIN(TestMainTest)
#include "testmain_test.moc"
