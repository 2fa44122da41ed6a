// The end of a test program whose pass player thread is still inside a player's call when the
// application object goes, as a player torn down on a loaded machine keeps it. The program is run
// as a child of this test: its one case keeps the thread busy past the join's two seconds, passes
// or fails, and the program ends slowly. The child ends with its test result, without that thread
// going on.
#include "testmain.h"

#include "busypassthreadatexit.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

constexpr const char* ChildVariable = "LUMORIN_TEST_MAIN_CHILD";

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
    QVERIFY2(!errors.contains(BusyPassThreadAtExit::WentOn), errors.constData());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
}

// The child's case: its pass player thread busy as the program ends.
void TestMainTest::child()
{
    const QString outcome = qEnvironmentVariable(ChildVariable);
    if (outcome.isEmpty())
        QSKIP("the child program's case");
    BusyPassThreadAtExit::start();
    if (outcome == QLatin1String("fail"))
        QFAIL("the child's case fails as asked");
}

LUMORIN_TEST_MAIN(TestMainTest)
#include "testmain_test.moc"
