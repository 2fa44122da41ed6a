#include "output/runtimeclockfollower.h"

#include <QList>
#include <QTest>

#include <cstdlib>
#include <numeric>

// A card pulled in 10 ms blocks whose latency readings are off by a pattern of errors, as a
// loaded machine and a young stream give them. What must hold is what the audience hears: while
// something sounds the blocks follow on frame by frame (a jump is a click or a gap), the card is
// moved only by a lasting error and then once, and after silence it plays where the clock says.

namespace {

constexpr qint64 Origin = 1000000000000; // steady ns at which the runtime clock reads 0
constexpr int Block = 480;
constexpr qint64 BlockNs = 10000000;

// One stretch of pulls: how many, the reading's error per pull (cycled; its mean is where the
// device really plays, the rest is noise), and whether the card played sound in them.
struct Stretch
{
    int pulls;
    QList<double> errorMs;
    bool audible;
};

struct Outcome
{
    quint64 resyncs = 0;
    int seams = 0;           // sounding blocks that did not start where the one before ended
    qint64 lastErrorFrames = 0; // the last block against where it really plays on the clock
};

Outcome follow(const QList<Stretch>& stretches)
{
    RuntimeClockFollower follower;
    follower.set(RuntimeClockView{ Origin, true, 0, 1 });
    Outcome outcome;
    qint64 pull = 0;
    qint64 expectedNext = -1;
    for (const Stretch& stretch : stretches) {
        for (int i = 0; i < stretch.pulls; ++i, ++pull) {
            const qint64 trueNs = Origin + 200 * BlockNs + pull * BlockNs;
            const double error = stretch.errorMs.at(i % stretch.errorMs.size());
            const RuntimeClockFollower::Block block = follower.next(pull * Block, trueNs + qint64(error * 1e6), Block);
            if (stretch.audible && expectedNext >= 0 && block.position != expectedNext)
                ++outcome.seams;
            expectedNext = stretch.audible ? block.position + Block : -1;
            const double shiftMs = std::accumulate(stretch.errorMs.begin(), stretch.errorMs.end(), 0.0) / stretch.errorMs.size();
            outcome.lastErrorFrames = block.position - (trueNs - Origin + qint64(shiftMs * 1e6)) * 48 / 1000000;
            follower.heard(stretch.audible);
        }
    }
    outcome.resyncs = follower.resyncs();
    return outcome;
}

}

Q_DECLARE_METATYPE(Stretch)

class RuntimeClockFollowerTest : public QObject
{
    Q_OBJECT

private slots:
    void soundFollowsOnAndLandsOnTheClock_data();
    void soundFollowsOnAndLandsOnTheClock();
    void clockChangesKeepTheCardsMapping();
    void rewrittenFramesKeepTheirPlace();
};

void RuntimeClockFollowerTest::soundFollowsOnAndLandsOnTheClock_data()
{
    QTest::addColumn<QList<Stretch>>("stretches");
    QTest::addColumn<int>("resyncs");
    QTest::addColumn<int>("seams");
    QTest::addColumn<int>("errorFrames"); // largest |error| of the last block against where it plays

    const QList<double> exact { 0 };
    // A request's size either way, as the device's reading swings from pull to pull.
    const QList<double> swinging { 8, -2, 6, -6, 4, -4, 2, -8 };
    QTest::newRow("young stream reads 20 ms late, then a sound")
        << QList<Stretch> { { 1, { 20 }, false }, { 2, { 12 }, false }, { 60, swinging, false }, { 300, swinging, true } }
        << 0 << 0 << 2 * 48;
    QTest::newRow("readings swing by a request while it sounds")
        << QList<Stretch> { { 100, swinging, false }, { 1000, swinging, true } } << 0 << 0 << 2 * 48;
    QTest::newRow("a lasting 10 ms step while it sounds moves the card once")
        << QList<Stretch> { { 100, exact, false }, { 100, exact, true }, { 300, { 10 }, true } } << 1 << 1 << 5 * 48 + 2;
    QTest::newRow("a lasting step during silence is taken silently")
        << QList<Stretch> { { 100, exact, true }, { 300, { 10 }, false }, { 50, { 10 }, true } } << 0 << 0 << 48;
    QTest::newRow("the device moves 100 ms while it sounds: taken at once")
        << QList<Stretch> { { 100, exact, true }, { 50, { 100 }, true } } << 1 << 1 << 48;
}

void RuntimeClockFollowerTest::soundFollowsOnAndLandsOnTheClock()
{
    QFETCH(QList<Stretch>, stretches);
    QFETCH(int, resyncs);
    QFETCH(int, seams);
    QFETCH(int, errorFrames);
    const Outcome outcome = follow(stretches);
    QCOMPARE(outcome.resyncs, quint64(resyncs));
    QCOMPARE(outcome.seams, seams);
    QVERIFY2(std::llabs(outcome.lastErrorFrames) <= errorFrames, qPrintable(QString::number(outcome.lastErrorFrames)));
}

// A new epoch and a pause move the runtime clock, not the card: the next block lands where the
// new clock puts it even when that pull's own reading is far off.
void RuntimeClockFollowerTest::clockChangesKeepTheCardsMapping()
{
    RuntimeClockFollower follower;
    QVERIFY(!follower.set(RuntimeClockView{ Origin, true, 0, 1 }));
    qint64 playNs = Origin + 100 * BlockNs;
    qint64 frame = 0;
    for (int pull = 0; pull < 200; ++pull, playNs += BlockNs, frame += Block) {
        follower.next(frame, playNs, Block);
        follower.heard(false);
    }
    // Paused at runtime 2500 ms: silent blocks at the frozen place.
    follower.set(RuntimeClockView{ Origin, false, 2500, 1 });
    RuntimeClockFollower::Block block = follower.next(frame, playNs, Block);
    frame += Block;
    QVERIFY(!block.playing);
    QCOMPARE(block.position, 2500 * 48);
    follower.heard(false);
    playNs += BlockNs;

    // A new epoch starting now: its first block reads 8 ms late, yet plays at its true place.
    const qint64 newOrigin = playNs - 30 * 1000000;
    QVERIFY(follower.set(RuntimeClockView{ newOrigin, true, 0, 2 }));
    block = follower.next(frame, playNs + 8000000, Block);
    QVERIFY(block.playing);
    QCOMPARE(block.position, 30 * 48);
    QCOMPARE(follower.resyncs(), quint64(0));
}

// Frames rendered again for a rewrite land where they were first placed, whatever their own
// reading says, and leave the mapping alone: the frames after them still follow on. A runtime
// position maps back to the stream frame that holds it.
void RuntimeClockFollowerTest::rewrittenFramesKeepTheirPlace()
{
    RuntimeClockFollower follower;
    follower.set(RuntimeClockView{ Origin, true, 0, 1 });
    qint64 playNs = Origin + 100 * BlockNs;
    QList<qint64> positions;
    for (int pull = 0; pull < 100; ++pull, playNs += BlockNs) {
        positions.append(follower.next(pull * Block, playNs, Block).position);
        follower.heard(true);
    }
    QCOMPARE(follower.writtenFrames(), 100 * Block);
    qint64 frame = -1;
    QVERIFY(follower.streamFrameAt(positions.at(97) + 5, frame));
    QCOMPARE(frame, 97 * Block + 5);

    // From the middle of block 97 on, read 100 ms off.
    const RuntimeClockFollower::Block again = follower.next(97 * Block + 5, playNs + 100000000, 3 * Block - 5);
    follower.heard(true);
    QCOMPARE(again.position, positions.at(97) + 5);
    QCOMPARE(follower.writtenFrames(), 100 * Block);
    QCOMPARE(follower.next(100 * Block, playNs, Block).position, positions.at(99) + Block);
    QCOMPARE(follower.resyncs(), quint64(0));

    // While the clock stands nothing maps.
    follower.set(RuntimeClockView{ Origin, false, 2500, 1 });
    QVERIFY(!follower.streamFrameAt(positions.at(97), frame));
}

QTEST_GUILESS_MAIN(RuntimeClockFollowerTest)
#include "runtimeclockfollower_test.moc"
