#include "output/runtimeclockfollower.h"

#include <QList>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <numeric>

// A card pulled in 10 ms blocks whose latency readings are off by a pattern of errors, as a
// loaded machine and a young stream give them, or whose clock drifts. What must hold is what the
// audience hears: while something sounds the blocks follow on, each within a frame of where the
// one before ended (a jump is a click or a gap; a slew moves a block by under half a frame), the
// card is moved only by a lasting error and then without a jump unless it is far off, and after
// silence it plays where the clock says.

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
    int seams = 0;           // sounding blocks that did not start within a frame of where the one before ended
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
            if (stretch.audible && expectedNext >= 0 && std::llabs(block.position - expectedNext) > 1)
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

// A card at `rate` whose clock runs `ppm` parts per million faster than the steady clock (slower
// when negative), pulled in 10 ms blocks for `seconds` while it sounds, each reading off by
// `swingMs` either way in turn.
Outcome followDrift(int rate, double ppm, int seconds, double swingMs)
{
    RuntimeClockFollower follower;
    follower.setRate(rate);
    follower.set(RuntimeClockView{ Origin, true, 0, 1 });
    const int block = rate / 100;
    Outcome outcome;
    qint64 expectedNext = -1;
    for (qint64 pull = 0; pull < seconds * 100; ++pull) {
        const qint64 frame = pull * block;
        const qint64 trueNs = Origin + std::llround(double(frame) * 1e9 / double(rate) / (1.0 + ppm * 1e-6));
        const qint64 errorNs = std::llround((pull % 2 ? -swingMs : swingMs) * 1e6);
        const RuntimeClockFollower::Block placed = follower.next(frame, trueNs + errorNs, block);
        if (expectedNext >= 0 && std::llabs(placed.position - expectedNext) > 1)
            ++outcome.seams;
        qint64 end = 0;
        follower.positionOf(frame + block, end);
        expectedNext = end;
        outcome.lastErrorFrames = placed.position - (trueNs - Origin) * 48 / 1000000;
        follower.heard(true);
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
    void aDriftingCardIsFollowedWithoutASeam_data();
    void aDriftingCardIsFollowedWithoutASeam();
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
    QTest::newRow("a lasting 10 ms step while it sounds is slewed to")
        << QList<Stretch> { { 100, exact, false }, { 100, exact, true }, { 1500, { 10 }, true } } << 0 << 0 << 2;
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

void RuntimeClockFollowerTest::aDriftingCardIsFollowedWithoutASeam_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("ppm");
    QTest::addColumn<double>("swingMs");
    // The 44.1 kHz null sink runs a few hundred ppm fast; a real card drifts by tens of ppm.
    QTest::newRow("44.1 kHz, 500 ppm fast") << 44100 << 500.0 << 0.0;
    QTest::newRow("44.1 kHz, 300 ppm slow, readings swing 2 ms") << 44100 << -300.0 << 2.0;
    QTest::newRow("48 kHz, 50 ppm fast, readings swing 2 ms") << 48000 << 50.0 << 2.0;
    QTest::newRow("96 kHz, 500 ppm slow") << 96000 << -500.0 << 0.0;
}

// A minute of sound on a drifting card: never a seam nor a re-sync, and at the end the card
// plays within the slew's threshold (and the estimate's lag behind the drift) of its true place.
void RuntimeClockFollowerTest::aDriftingCardIsFollowedWithoutASeam()
{
    QFETCH(int, rate);
    QFETCH(double, ppm);
    QFETCH(double, swingMs);
    const Outcome outcome = followDrift(rate, ppm, 60, swingMs);
    QCOMPARE(outcome.resyncs, quint64(0));
    QCOMPARE(outcome.seams, 0);
    QVERIFY2(std::llabs(outcome.lastErrorFrames) <= RuntimeClockFollower::SlewFrames + 30, qPrintable(QString::number(outcome.lastErrorFrames)));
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
