#include "engine/lateframegate.h"

#include <QList>
#include <QTest>

#include <algorithm>
#include <cmath>

// The gate between a player's renderer and its sink, fed by a model of Qt's renderer: frame k is
// due at k periods on the player's clock and handed over once it is due and decoded, never
// before the frame ahead of it. A decoder that starts late or a stalled process leaves a backlog
// that the renderer hands over as fast as it decodes; the picture the gate lets through must
// never gain on the wall clock but in one jump, and must drop nothing while the frames come in
// time, however unevenly or in turns.

namespace {

struct Renderer
{
    double periodMs = 40.0;
    // When the decoder's first frame is ready, on the player's clock.
    double firstReadyMs = 0.0;
    // What each further frame takes to decode.
    double decodeMs = 5.0;
    // The whole process stands still from stallAtMs for stallMs.
    double stallAtMs = -1.0;
    double stallMs = 0.0;
    // Each frame is handed over up to this late, in a fixed uneven pattern.
    int jitterMs = 0;
    // The rendering thread gets the processor only every turnMs, as on a busy machine, and then
    // hands over every frame whose time has come.
    double turnMs = 0.0;
    int frames = 250;
};

struct Handed
{
    double atMs = 0.0;
    qint64 startUs = 0;
};

QList<Handed> handOver(const Renderer& model)
{
    QList<Handed> handed;
    double ready = model.firstReadyMs;
    double previous = -1.0;
    for (int k = 0; k < model.frames; ++k) {
        const double due = k * model.periodMs;
        if (k > 0)
            ready = std::max(ready + model.decodeMs, due - 4 * model.periodMs);
        double at = std::max({ due, ready, previous + 0.2 });
        if (model.stallAtMs >= 0 && at >= model.stallAtMs && at < model.stallAtMs + model.stallMs) {
            ready = std::max(ready, model.stallAtMs + model.stallMs);
            at = std::max(at, ready);
        }
        at += (k * 7919 % 13) * model.jitterMs / 12.0;
        if (model.turnMs > 0)
            at = std::ceil(at / model.turnMs) * model.turnMs;
        at = std::max(at, previous + 0.2);
        previous = at;
        handed.append({ at, qint64(due * 1000) });
    }
    return handed;
}

struct Shown
{
    QList<Handed> frames;
    int dropped = 0;
};

Shown throughGate(const QList<Handed>& handed)
{
    LateFrameGate gate;
    Shown shown;
    for (const Handed& frame : handed) {
        if (gate.admit(frame.startUs, qint64(frame.atMs * 1e6)))
            shown.frames.append(frame);
        else
            ++shown.dropped;
    }
    return shown;
}

// How far the shown picture gained on the wall clock between two shown frames.
double gainMs(const Handed& from, const Handed& to)
{
    return double(to.startUs - from.startUs) / 1000.0 - (to.atMs - from.atMs);
}

} // namespace

Q_DECLARE_METATYPE(Renderer)

class LateFrameGateTest : public QObject
{
    Q_OBJECT

private slots:
    void pictureNeverRaces_data();
    void pictureNeverRaces();
    void commandStartsThePaceAfresh();
    void cutsAndFramesWithoutTimeGoOn();
};

void LateFrameGateTest::pictureNeverRaces_data()
{
    QTest::addColumn<Renderer>("model");
    QTest::addColumn<int>("jumps");
    QTest::addColumn<bool>("dropsAllowed");

    Renderer inTime;
    QTest::newRow("in time") << inTime << 0 << false;
    Renderer uneven = inTime;
    uneven.jitterMs = 30;
    QTest::newRow("in time, handed over up to 30 ms late") << uneven << 0 << false;
    Renderer slow = inTime;
    slow.decodeMs = 48.0;
    QTest::newRow("decoder slower than the film") << slow << 0 << false;
    Renderer hiccup = inTime;
    hiccup.stallAtMs = 2000;
    hiccup.stallMs = 45;
    QTest::newRow("45 ms hiccup, caught up frame by frame") << hiccup << 0 << false;
    Renderer late = inTime;
    late.firstReadyMs = 500;
    QTest::newRow("decoder starts 500 ms late") << late << 1 << true;
    Renderer lateSlowRace = late;
    lateSlowRace.decodeMs = 20.0;
    lateSlowRace.firstReadyMs = 2300;
    QTest::newRow("decoder starts 2.3 s late, decodes at twice the film's rate") << lateSlowRace << 1 << true;
    Renderer lateUneven = late;
    lateUneven.jitterMs = 20;
    QTest::newRow("late start on an uneven renderer") << lateUneven << 1 << true;
    Renderer turns = inTime;
    turns.turnMs = 60;
    QTest::newRow("in time, renderer in 60 ms turns") << turns << 0 << false;
    Renderer lateTurns = turns;
    lateTurns.firstReadyMs = 1000;
    QTest::newRow("decoder starts 1 s late, renderer in 60 ms turns") << lateTurns << 1 << true;
    Renderer stall = inTime;
    stall.stallAtMs = 3000;
    stall.stallMs = 500;
    QTest::newRow("process stopped for 500 ms while playing") << stall << 1 << true;
    Renderer fast = inTime;
    fast.periodMs = 1000.0 / 60;
    fast.firstReadyMs = 700;
    fast.decodeMs = 3.0;
    fast.frames = 600;
    QTest::newRow("60 fps, decoder starts 700 ms late") << fast << 1 << true;
}

void LateFrameGateTest::pictureNeverRaces()
{
    QFETCH(Renderer, model);
    QFETCH(int, jumps);
    QFETCH(bool, dropsAllowed);
    const Shown shown = throughGate(handOver(model));
    QVERIFY(shown.frames.size() > 1);
    const double tolerance = std::max(LateFrameGate::AheadToleranceUs / 1000.0, 2 * model.periodMs);

    // A jump is a step of the picture that gains more than the tolerance at once.
    QList<int> jumpsAt;
    for (int i = 1; i < shown.frames.size(); ++i) {
        if (gainMs(shown.frames.at(i - 1), shown.frames.at(i)) > tolerance)
            jumpsAt.append(i);
    }
    QVERIFY2(jumpsAt.size() <= jumps, qPrintable(QStringLiteral("%1 jumps").arg(jumpsAt.size())));

    // Between jumps the picture gains on the wall clock by no more than the tolerance and a frame.
    int stretchStart = 0;
    jumpsAt.append(shown.frames.size());
    for (int end : std::as_const(jumpsAt)) {
        for (int i = stretchStart; i < end; ++i) {
            for (int j = i + 1; j < end; ++j) {
                const double gain = gainMs(shown.frames.at(i), shown.frames.at(j));
                QVERIFY2(gain <= tolerance + model.periodMs,
                         qPrintable(QStringLiteral("frames at %1 and %2 ms media time: the picture gained %3 ms")
                                        .arg(shown.frames.at(i).startUs / 1000)
                                        .arg(shown.frames.at(j).startUs / 1000)
                                        .arg(gain)));
            }
        }
        stretchStart = end;
    }

    if (!dropsAllowed)
        QCOMPARE(shown.dropped, 0);
    // Once the backlog is gone every frame shows: the last second of the film is whole.
    const int lastSecond = int(1000.0 / model.periodMs);
    const QList<Handed> handed = handOver(model);
    const QList<Handed> tail = shown.frames.mid(shown.frames.size() - lastSecond);
    QCOMPARE(tail.size(), lastSecond);
    QCOMPARE(tail.first().startUs, handed.at(handed.size() - lastSecond).startUs);
}

// After a command the player's clock starts anew where the command put it: the next frame shows,
// whatever the pace before.
void LateFrameGateTest::commandStartsThePaceAfresh()
{
    LateFrameGate gate;
    QVERIFY(gate.admit(0, 0));
    // A race: frames 40 ms apart in media time, 1 ms apart on the wall clock.
    int shownInRace = 0;
    for (int k = 1; k < 20; ++k)
        shownInRace += gate.admit(k * 40000, k * 1000000LL) ? 1 : 0;
    QVERIFY(shownInRace < 5);
    QCOMPARE(gate.dropped(), quint64(19 - shownInRace));
    gate.restart();
    QVERIFY(gate.admit(20 * 40000, 20 * 1000000LL));
    QVERIFY(gate.admit(21 * 40000, 21 * 1000000LL));
}

void LateFrameGateTest::cutsAndFramesWithoutTimeGoOn()
{
    LateFrameGate gate;
    QVERIFY(gate.admit(5000000, 0));
    // A loop back to the start, then a seek far ahead, both right away.
    QVERIFY(gate.admit(0, 1000000));
    QVERIFY(gate.admit(40000, 41000000));
    QVERIFY(gate.admit(9000000, 42000000));
    QVERIFY(gate.admit(-1, 43000000));
    QCOMPARE(gate.dropped(), quint64(0));
}

QTEST_APPLESS_MAIN(LateFrameGateTest)

#include "lateframegate_test.moc"
