// The bound of a show run's start: a start that hangs in a step is reported with that step once
// the limit has passed; one whose event loop turns, or that stops the watch for a check, is not.
#include "app/startwatch.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int Patience = 30000;

// What the watch reported, handed over from its thread.
struct Report
{
    std::mutex mutex;
    std::condition_variable arrived;
    bool made = false;
    QString step;
    qint64 waitedMs = -1;

    StartWatch::Expired receiver()
    {
        return [this](const QString& name, qint64 waited) {
            const std::lock_guard lock(mutex);
            made = true;
            step = name;
            waitedMs = waited;
            arrived.notify_all();
        };
    }
    bool waitFor(int ms)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(ms), [this] { return made; });
    }
};

} // namespace

class StartWatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The GUI thread hangs in the window step (here: it waits without an event loop).
    void hangingStepIsReported()
    {
        constexpr int LimitMs = 200;
        Report report;
        StartWatch watch(LimitMs, report.receiver());
        watch.step(QStringLiteral("engine"));
        watch.step(QStringLiteral("window"));
        QVERIFY(report.waitFor(Patience));
        QCOMPARE(report.step, QStringLiteral("window"));
        QVERIFY2(report.waitedMs >= LimitMs, qPrintable(QString::number(report.waitedMs)));
        QVERIFY(watch.stopped());
    }

    void startThatGoesOnIsNotReported_data()
    {
        QTest::addColumn<bool>("eventLoop");
        QTest::newRow("event loop turns") << true;
        QTest::newRow("stopped for a check") << false;
    }
    void startThatGoesOnIsNotReported()
    {
        QFETCH(bool, eventLoop);
        Report report;
        {
            StartWatch watch(StartWatch::LimitMs, report.receiver());
            watch.step(QStringLiteral("event loop"));
            if (eventLoop)
                watch.passOnFirstTurn();
            else
                watch.stop();
            QVERIFY(QTest::qWaitFor([&watch] { return watch.stopped(); }, Patience));
        }
        // The watch's thread has ended with the watch: a report would have been made by now.
        const std::lock_guard lock(report.mutex);
        QVERIFY(!report.made);
    }
};

QTEST_GUILESS_MAIN(StartWatchTest)
#include "startwatch_test.moc"
