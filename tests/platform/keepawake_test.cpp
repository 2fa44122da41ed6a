// The keep-awake request as the services see it: the login manager's lock and the screen saver's
// inhibit taken with our arguments, held until the release or the destruction and then given
// back; not handed on to a child program; and every kind of missing service costing one log line
// and no more than the call deadlines.

#include "fakepowerservices.h"
#include "platform/power/keepawake.h"
#include "privatebus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <optional>

namespace {

const QString who = QStringLiteral("TrevaskBenchmark");
const QString why = QStringLiteral("Benchmark run in progress");
const QStringList lockArguments { "sleep:idle", who, why, "block" };
const QStringList displayArguments { who, why };

}

class KeepAwakeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void missingServiceCostsOneLine_data();
    void missingServiceCostsOneLine();
    void heldUntilReleased();
    void requestAndReleaseOnce();
    void destructionReleases();
    void childKeepsNoLock();
    void lateAnswerKeptOrGivenBack_data();
    void lateAnswerKeptOrGivenBack();

private:
    KeepAwake::Buses buses() const { return { bus.address(), bus.address() }; }
    // The lock is handed back to the caller: this process holds a copy.
    bool heldHere(const FakePowerServices& services) const
    {
        return services.locksHeld() == 1 && services.lockCopiesIn(QCoreApplication::applicationPid()) > 0;
    }

    PrivateBus bus;
};

void KeepAwakeTest::initTestCase()
{
    QString error;
    QVERIFY2(bus.start(&error), qPrintable(error));
}

void KeepAwakeTest::init()
{
    // What the layer says beyond the lines a test expects is a fault.
    QTest::failOnWarning(QRegularExpression(".*"));
}

void KeepAwakeTest::missingServiceCostsOneLine_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::addColumn<bool>("loginManager");
    QTest::addColumn<bool>("screenSaver");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("sleepBlocked");
    QTest::addColumn<bool>("displayKept");
    QTest::addColumn<QString>("line");
    QTest::newRow("no bus") << false << false << false << true << false << false
                            << "Keep awake: the system may sleep \\(no bus .*\\); the display may blank \\(no bus .*\\)";
    QTest::newRow("no services") << true << false << false << true << false << false
                                 << "Keep awake: the system may sleep \\(.+\\); the display may blank \\(.+\\)";
    QTest::newRow("services never answer") << true << true << true << false << false << false
                                           << "Keep awake: the system may sleep \\(.+\\); the display may blank \\(.+\\)";
    QTest::newRow("no screen saver") << true << true << false << true << true << false
                                     << "Keep awake: the display may blank \\(.+\\)";
    QTest::newRow("no login manager") << true << false << true << true << false << true
                                      << "Keep awake: the system may sleep \\(.+\\)";
}

// The run goes on: the request returns within its call deadlines with what it could get, says
// what it could not in one line, and the release of what it got is silent.
void KeepAwakeTest::missingServiceCostsOneLine()
{
    QFETCH(bool, busThere);
    QFETCH(bool, loginManager);
    QFETCH(bool, screenSaver);
    QFETCH(bool, answer);
    QFETCH(bool, sleepBlocked);
    QFETCH(bool, displayKept);
    QFETCH(QString, line);
    std::optional<FakePowerServices> services;
    if (loginManager || screenSaver) {
        services.emplace(bus.address(), FakePowerServices::Setup { loginManager, screenSaver, answer });
        QVERIFY(services->registered());
    }
    const QString nowhere = QStringLiteral("unix:path=/nonexistent/lumorin-bus");
    KeepAwake keepAwake(who, busThere ? buses() : KeepAwake::Buses { nowhere, nowhere });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + line + "$"));
    QElapsedTimer clock;
    clock.start();
    keepAwake.request(why);
    // Two calls, each cut at its deadline: not the bus library's default of 25 s each.
    QCOMPARE_LT(clock.elapsed(), 2 * KeepAwake::callTimeoutMs + 4000);
    QVERIFY(keepAwake.requested());
    QCOMPARE(keepAwake.sleepBlocked(), sleepBlocked);
    QCOMPARE(keepAwake.displayKept(), displayKept);
    if (services && sleepBlocked)
        QVERIFY(heldHere(*services));
    keepAwake.release();
    if (services) {
        QTRY_COMPARE(services->locksHeld(), 0);
        QVERIFY(services->displayCookiesHeld().isEmpty());
    }
}

// Both parts are taken with our arguments and held until the release gives them back: the
// lock's last copy closed, the cookie returned.
void KeepAwakeTest::heldUntilReleased()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    KeepAwake keepAwake(who, buses());
    keepAwake.request(why);
    QCOMPARE(services.lockRequests(), QList<QStringList> { lockArguments });
    QCOMPARE(services.displayRequests(), QList<QStringList> { displayArguments });
    QVERIFY(keepAwake.sleepBlocked());
    QVERIFY(keepAwake.displayKept());
    QVERIFY(heldHere(services));
    const QList<quint32> cookies = services.displayCookiesHeld();
    QCOMPARE(cookies.size(), 1);

    keepAwake.release();
    QVERIFY(!keepAwake.requested());
    QTRY_COMPARE(services.locksHeld(), 0);
    QCOMPARE(services.lockCopiesIn(QCoreApplication::applicationPid()), 0);
    QCOMPARE(services.displayCookiesReturned(), cookies);
    QVERIFY(services.displayCookiesHeld().isEmpty());
}

// A second request while one is held asks for nothing; a second release gives nothing back
// twice (the screen saver would refuse an unknown cookie); a later run asks afresh.
void KeepAwakeTest::requestAndReleaseOnce()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    KeepAwake keepAwake(who, buses());
    keepAwake.request(why);
    keepAwake.request(why);
    QCOMPARE(services.lockRequests().size(), 1);
    QCOMPARE(services.displayRequests().size(), 1);
    keepAwake.release();
    keepAwake.release();
    QTRY_COMPARE(services.locksHeld(), 0);
    QCOMPARE(services.displayCookiesReturned().size(), 1);

    keepAwake.request(why);
    QCOMPARE(services.lockRequests().size(), 2);
    QCOMPARE(services.displayRequests().size(), 2);
    QVERIFY(heldHere(services));
    keepAwake.release();
    QTRY_COMPARE(services.locksHeld(), 0);
    QCOMPARE(services.displayCookiesReturned().size(), 2);
}

void KeepAwakeTest::destructionReleases()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    {
        KeepAwake keepAwake(who, buses());
        keepAwake.request(why);
        QVERIFY(heldHere(services));
        QCOMPARE(services.displayCookiesHeld().size(), 1);
    }
    QTRY_COMPARE(services.locksHeld(), 0);
    QVERIFY(services.displayCookiesHeld().isEmpty());
    QCOMPARE(services.displayCookiesReturned().size(), 1);
}

// A program started while the lock is held (an engine of the run) gets no copy of it: the
// release ends the lock although that program still runs.
void KeepAwakeTest::childKeepsNoLock()
{
    FakePowerServices services(bus.address(), {});
    QVERIFY(services.registered());
    KeepAwake keepAwake(who, buses());
    keepAwake.request(why);
    QVERIFY(heldHere(services));
    QProcess child;
    child.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(child.waitForStarted(10000));
    QCOMPARE(services.lockCopiesIn(child.processId()), 0);
    keepAwake.release();
    QTRY_COMPARE(services.locksHeld(), 0);
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    child.waitForFinished(10000);
}

void KeepAwakeTest::lateAnswerKeptOrGivenBack_data()
{
    QTest::addColumn<bool>("releasedFirst");
    QTest::newRow("the request still stands") << false;
    QTest::newRow("released before the answers") << true;
}

// Services that answer after the call deadline: the request has gone on without them, but what
// they hand back late is held while the request stands, and given back at once after the
// release, never left with the services until the program ends.
void KeepAwakeTest::lateAnswerKeptOrGivenBack()
{
    QFETCH(bool, releasedFirst);
    FakePowerServices::Setup slow;
    slow.answerAfterMs = 3 * KeepAwake::callTimeoutMs;
    FakePowerServices services(bus.address(), slow);
    QVERIFY(services.registered());
    KeepAwake keepAwake(who, buses());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Keep awake: the system may sleep \\(no answer within \\d+ ms\\); "
                                                          "the display may blank \\(no answer within \\d+ ms\\)$"));
    keepAwake.request(why);
    QVERIFY(!keepAwake.sleepBlocked());
    QVERIFY(!keepAwake.displayKept());
    if (releasedFirst) {
        keepAwake.release();
        QTRY_COMPARE(services.displayCookiesReturned().size(), 1);
        QVERIFY(services.displayCookiesHeld().isEmpty());
        QTRY_COMPARE(services.locksHeld(), 0);
        return;
    }
    QTRY_VERIFY(keepAwake.sleepBlocked() && keepAwake.displayKept());
    QVERIFY(heldHere(services));
    keepAwake.release();
    QTRY_COMPARE(services.locksHeld(), 0);
    QCOMPARE(services.displayCookiesReturned().size(), 1);
    QVERIFY(services.displayCookiesHeld().isEmpty());
}

QTEST_GUILESS_MAIN(KeepAwakeTest)
#include "keepawake_test.moc"
