#include "control/playerclock.h"

#include <QTest>

// The single player's position as the DMX and MIDI marker schedules read it: runs on between the
// player's reports from the best of the last few, within its reach, and goes back only where the
// player really did.

namespace {

// One moment: what the engine says of its player at `atMs`, and what the clock answers then.
struct Step
{
    qint64 atMs = 0;
    qint64 positionMs = 0;
    bool playing = true;
    qint64 seekCount = 0;
    qint64 generation = 1;
    qint64 expectedMs = 0;
    bool runs = false;
};

constexpr qint64 Reach = PlayerClock::ReachMs;

}

Q_DECLARE_METATYPE(QList<Step>)

class PlayerClockTest : public QObject
{
    Q_OBJECT

private slots:
    void follows_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        // Play: the player stands at 0 until its first report moves it, then reports every 50 ms.
        const QList<Step> started{{0, 0, true, 0, 1, 0, false}, {30, 0, true, 0, 1, 0, false}, {50, 20, true, 0, 1, 20, true}};
        QTest::newRow("runs on between reports")
            << started + QList<Step>{{80, 20, true, 0, 1, 50, true}, {100, 70, true, 0, 1, 70, true}, {140, 70, true, 0, 1, 110, true}};
        QTest::newRow("stops at its reach when no report comes")
            << started + QList<Step>{{50 + Reach, 20, true, 0, 1, 20 + Reach, false}, {500, 20, true, 0, 1, 20 + Reach, false}};
        // A report that comes late (seen 40 ms after its position instead of 30) does not hold it
        // back: it runs on from the best of the reports kept.
        QTest::newRow("a late report does not hold it back")
            << started + QList<Step>{{100, 20, true, 0, 1, 70, true}, {100, 60, true, 0, 1, 70, true},
                                     {105, 60, true, 0, 1, 75, true}};
        // A player slower than the wall clock: once every report kept is behind what it answered,
        // it stands there until the player catches up.
        QTest::newRow("a slower player holds it")
            << started + QList<Step>{{100, 60, true, 0, 1, 70, true}, {150, 110, true, 0, 1, 120, true},
                                     {200, 160, true, 0, 1, 170, true}, {250, 210, true, 0, 1, 220, true},
                                     {260, 210, true, 0, 1, 220, true}, {270, 210, true, 0, 1, 230, true}};
        // Reports more than KeptForMs older than the latest no longer count: a player falling
        // behind the wall clock is not run ahead of by the oldest one.
        QTest::newRow("an old report no longer counts")
            << started + QList<Step>{{150, 110, true, 0, 1, 120, true}, {250, 210, true, 0, 1, 220, true},
                                     {350, 310, true, 0, 1, 320, true}, {370, 310, true, 0, 1, 330, true}};
        // Pausing stops it where it stood, even with the player's last report behind; playing
        // again it stands until a report moves it.
        QTest::newRow("pause holds, play again waits for a report")
            << started + QList<Step>{{80, 20, false, 0, 1, 50, false}, {300, 20, false, 0, 1, 50, false},
                                     {310, 20, true, 0, 1, 50, false}, {360, 40, true, 0, 1, 50, true},
                                     {380, 40, true, 0, 1, 60, true}};
        QTest::newRow("a loop goes back at once and waits for a report")
            << started + QList<Step>{{90, 0, true, 0, 1, 0, false}, {120, 0, true, 0, 1, 0, false}, {140, 15, true, 0, 1, 15, true}};
        QTest::newRow("a seek is taken as it comes")
            << started + QList<Step>{{60, 500, true, 1, 1, 500, false}, {90, 500, true, 1, 1, 500, false}};
        QTest::newRow("a seek back is taken as it comes")
            << started + QList<Step>{{90, 10, true, 1, 1, 10, false}};
        QTest::newRow("a new play is taken as it comes")
            << started + QList<Step>{{90, 0, true, 0, 2, 0, false}, {100, 0, true, 0, 2, 0, false}};
        QTest::newRow("a stopped player stands") << QList<Step>{{0, 0, false, 0, 0, 0, false}, {500, 0, false, 0, 0, 0, false}};
    }

    void follows()
    {
        QFETCH(QList<Step>, steps);
        PlayerClock clock;
        for (const Step& step : steps) {
            PlayerClock::Report report;
            report.positionMs = step.positionMs;
            report.playing = step.playing;
            report.generation = step.generation;
            report.seekCount = step.seekCount;
            clock.follow(report, step.atMs);
            const QByteArray at = QByteArray::number(step.atMs);
            QVERIFY2(clock.positionAt(step.atMs) == step.expectedMs,
                     at + " ms: " + QByteArray::number(clock.positionAt(step.atMs)) + " instead of " + QByteArray::number(step.expectedMs));
            QVERIFY2(clock.runsAt(step.atMs) == step.runs, at + " ms");
        }
    }

    // Read at any moment between its reports, it never goes back while the play goes on, however
    // the reports fall behind the wall clock; the schedule would take a step back for a loop.
    void neverGoesBackWithinAPlay()
    {
        PlayerClock clock;
        qint64 previous = 0;
        qint64 reported = 0;
        for (qint64 t = 0; t < 3000; ++t) {
            if (t % 47 == 0) {
                reported += 30 + (t / 47) % 40; // a player that runs between 0.6 and 1.5 times as fast
                PlayerClock::Report report;
                report.positionMs = reported;
                report.playing = true;
                report.generation = 1;
                clock.follow(report, t);
            }
            const qint64 now = clock.positionAt(t);
            QVERIFY2(now >= previous, qPrintable(QStringLiteral("%1 ms: %2 after %3").arg(t).arg(now).arg(previous)));
            QVERIFY(now <= reported + Reach);
            previous = now;
        }
    }
};

QTEST_MAIN(PlayerClockTest)
#include "playerclock_test.moc"
