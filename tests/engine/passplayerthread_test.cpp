// The end of a show program whose pass player thread is still inside a player's call when the
// application object goes. The process is run as a child of the test: it makes its application,
// keeps its pass player thread busy past the join's two seconds, knows its result and ends slowly.
// The child ends with its result, without that thread going on into objects that are gone.
#include "app/exitstatus.h"
#include "busypassthreadatexit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdlib>

namespace {

constexpr const char* ChildVariable = "LUMORIN_PASS_THREAD_CHILD";

// The child: its one pass player thread busy, the given result remembered.
int child(int argc, char** argv, int result)
{
    QCoreApplication application(argc, argv);
    BusyPassThreadAtExit::start();
    ExitStatus::remember(result);
    return ExitStatus::fromModeResult(result);
}

}

class PassPlayerThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void aBusyThreadAtTheEndKeepsTheResult_data();
    void aBusyThreadAtTheEndKeepsTheResult();
};

void PassPlayerThreadTest::aBusyThreadAtTheEndKeepsTheResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << 0 << 0;
    QTest::newRow("a check's failure") << 7 << 7;
    QTest::newRow("a step beyond 255") << 378 << 255;
}

void PassPlayerThreadTest::aBusyThreadAtTheEndKeepsTheResult()
{
    QFETCH(int, result);
    QFETCH(int, status);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QString::number(result));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(process.waitForFinished(60000));
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(!errors.contains(BusyPassThreadAtExit::WentOn), errors.constData());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
}

int main(int argc, char** argv)
{
    if (const char* result = std::getenv(ChildVariable))
        return child(argc, argv, std::atoi(result));
    QCoreApplication application(argc, argv);
    PassPlayerThreadTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "passplayerthread_test.moc"
