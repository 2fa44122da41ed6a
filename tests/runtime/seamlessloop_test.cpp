#include "runtimeshow.h"
#include "testmain.h"

#include "deliveredaudio.h"

#include "output/decodedaudiorelay.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

// A looping tone on an output that embeds audio: everything the runtime hands to the senders
// (pass-qualified buffers on the runtime clock, and the audio source records that give each
// pass its window) is recorded, then mixed afterwards by the senders' own mixer. The loop
// points must not be heard: no jump larger than the tone's own, no hole, no doubled stretch,
// and five iterations last five seconds.

using namespace RuntimeShow;
using namespace DeliveredAudio;

namespace {

// Plays a looping tone (1 s, five times, unless told otherwise) on an output that embeds audio
// and records what the runtime hands to the senders.
struct LoopedTone : Show
{
    QTimer sources;

    bool play(const QJsonObject& loop, double seconds = 1.0)
    {
        // 660 Hz in whole periods: the tone itself runs on across the loop point.
        const QString tone = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("tone.wav"), seconds);
        if (tone.isEmpty())
            return false;
        QJsonObject extra { { "outputId", "N" }, { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 5 } };
        for (auto it = loop.begin(); it != loop.end(); ++it)
            extra.insert(it.key(), it.value());
        const QJsonArray outputs { QJsonObject { { "id", "N" }, { "kind", "NDI" }, { "embeddedAudio", true } } };
        return Show::play(cue(engine, tone, extra), outputs, Patience, [this] { return attach(); },
                          [this] { engine.audioRelay->set({}); });
    }

    bool attach()
    {
        engine.audioRelay->set([this](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
            recorder.deliver(id, buffer, startMs);
        });
        {
            QMutexLocker lock(&engine.audioRelay->mutex);
            engine.audioRelay->active = true;
        }
        QObject::connect(&sources, &QTimer::timeout, &engine, [this] { recorder.noteSources(engine.embeddedAudioSources()); });
        sources.start(5);
        return true;
    }
};

// Whether the show's current pass is at most `withinMs` from its end, with the next pass ready
// to take over there.
bool nearLoopPoint(const Engine& engine, qint64 withinMs)
{
    for (const auto& run : engine.runtime()->runs) {
        const CueRuntime::Cycle* current = nullptr;
        bool nextReady = false;
        for (const auto& pass : run->cycles) {
            if (pass->prepare)
                nextReady = pass->headReady;
            else if (!pass->finished)
                current = pass.get();
        }
        if (current && nextReady
            && engine.runtime()->now() >= current->anchorMs + current->engine->duration() - withinMs)
            return true;
    }
    return false;
}

// Whether a pass of the show is being prepared and not yet held at its head.
bool preparingNextPass(const Engine& engine)
{
    for (const auto& run : engine.runtime()->runs) {
        if (std::any_of(run->cycles.begin(), run->cycles.end(),
                        [](const auto& pass) { return pass->prepare && !pass->primeSeeked; }))
            return true;
    }
    return false;
}

// What is wrong with `passes` passes of a looped tone of `passFrames` each, or nothing: they
// sound exactly that long, no seam jumps further than the tone's own largest step, no hole.
QString seamFault(const QList<float>& left, qsizetype passFrames, int passes)
{
    const auto [begin, end] = soundingSpan(left);
    if (std::abs((end - begin) - passes * passFrames) > BlockFrames)
        return QStringLiteral("%1 frames of sound, not %2").arg(end - begin).arg(passes * passFrames);
    // The tone's own largest step, measured inside the first pass, bounds every seam.
    const float own = largestStep(left, begin + 1000, begin + passFrames - 1000);
    if (own <= 0.005f)
        return QStringLiteral("no tone in the first pass");
    for (int seam = 1; seam < passes; ++seam) {
        const qsizetype at = begin + seam * passFrames;
        const float step = largestStep(left, at - BlockFrames, at + BlockFrames);
        if (step > own * 1.05f + 1e-4f)
            return QStringLiteral("seam %1: step %2, tone %3").arg(seam).arg(step).arg(own);
    }
    return longestSilence(left, begin, end) <= 2 ? QString() : QStringLiteral("a hole in the looped sound");
}

qsizetype soundingFrames(const QList<float>& samples)
{
    return std::count_if(samples.begin(), samples.end(), [](float sample) { return sample != 0.0f; });
}

}

class SeamlessLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void fiveIterationsOfAToneHaveNoSeams();
    void crossfadedIterationsOverlapByTheCrossfade();
    void aPassThatPlaysToItsEndBeforeItIsHeldStillComes();
    void passesOfAShortSoundStartWithItsWholeSpan();
    void aLoopPointNoticedLateStillJoins();
};

void SeamlessLoopTest::fiveIterationsOfAToneHaveNoSeams()
{
    LoopedTone show;
    QVERIFY(show.play({}));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 5);

    const QString fault = seamFault(show.recorder.mix(), SecondFrames, 5);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// With a 200 ms loop crossfade each further pass starts 200 ms before the previous one ends,
// so five iterations of one second last 4.2 s, and the sound never drops out in between.
void SeamlessLoopTest::crossfadedIterationsOverlapByTheCrossfade()
{
    LoopedTone show;
    QVERIFY(show.play({ { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } }));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 5);

    const QList<qint64> starts = show.passStarts();
    QCOMPARE(starts.size(), 5);
    for (int i = 1; i < starts.size(); ++i)
        QCOMPARE(starts[i] - starts[i - 1], qint64(800));

    const QList<float> left = show.recorder.mix();
    const auto [begin, end] = soundingSpan(left);
    QVERIFY2(std::abs((end - begin) - 4200 * 48) <= BlockFrames,
             qPrintable(QStringLiteral("%1 frames of sound").arg(end - begin)));
    QVERIFY2(longestSilence(left, begin, end) <= 2, "a hole in the crossfaded sound");
}

// The next iteration's decoder may reach the end of its media before the runtime holds it at its
// head: a loop shorter than the head it primes, or the end reported before the step that would
// hold it. Here the GUI thread stalls for longer than the tone right as the next pass starts
// preparing, and the reports made meanwhile come first when it goes on. That pass must still
// play: every iteration sounds its whole second (later by the stall), and nothing is reported.
void SeamlessLoopTest::aPassThatPlaysToItsEndBeforeItIsHeldStillComes()
{
    LoopedTone show;
    QTimer watch;
    bool stalled = false;
    QObject::connect(&watch, &QTimer::timeout, &show.engine, [&] {
        if (stalled || !preparingNextPass(show.engine))
            return;
        stalled = true;
        QThread::msleep(3000);
        QCoreApplication::sendPostedEvents();
    });
    watch.start(1);
    QVERIFY(show.play({ { "loopPlayCount", 3 } }));
    QVERIFY(stalled);
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 3);
    QCOMPARE(show.passStarts().size(), 3);

    const qsizetype frames = soundingFrames(show.recorder.mix());
    QVERIFY2(std::abs(frames - 3 * SecondFrames) <= 2 * BlockFrames,
             qPrintable(QStringLiteral("%1 frames of sound").arg(frames)));
}

// A 200 ms sound is over before a decoder could bring the next pass's head in real time: every
// pass after the armed first one, which holds the whole span before the GO, starts with that
// span held, and the eight passes sound as one tone of 1.6 s.
void SeamlessLoopTest::passesOfAShortSoundStartWithItsWholeSpan()
{
    LoopedTone show;
    show.armedFirst = true;
    QVERIFY(show.play({ { "loopPlayCount", 8 } }, 0.2));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 8);
    QVERIFY2(show.engine.runtime()->counters.spanSeededPasses >= 7,
             qPrintable(QStringLiteral("%1 passes seeded").arg(show.engine.runtime()->counters.spanSeededPasses)));

    const QString fault = seamFault(show.recorder.mix(), SecondFrames / 5, 8);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// On a busy machine the GUI thread can get no processor for a while right at a loop point: the
// tick that follows finds the pass's end and its point passed together. The prepared next pass
// still takes over at the point, so the held-up tick leaves no hole in the sound.
void SeamlessLoopTest::aLoopPointNoticedLateStillJoins()
{
    LoopedTone show;
    show.armedFirst = true;
    QTimer watch;
    bool stalled = false;
    QObject::connect(&watch, &QTimer::timeout, &show.engine, [&] {
        if (stalled || !nearLoopPoint(show.engine, 20))
            return;
        stalled = true;
        QThread::msleep(70);
        // The end reported meanwhile comes before the next tick, as it does after such a stall.
        QCoreApplication::sendPostedEvents();
    });
    watch.start(1);
    QVERIFY(show.play({ { "loopPlayCount", 4 } }, 0.2));
    QVERIFY(stalled);
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 4);

    const QString fault = seamFault(show.recorder.mix(), SecondFrames / 5, 4);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

LUMORIN_TEST_MAIN(SeamlessLoopTest)
#include "seamlessloop_test.moc"
