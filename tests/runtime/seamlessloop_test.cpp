#include "runtimeshow.h"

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

// Plays a looping 1 s tone five times on an output that embeds audio and records what the
// runtime hands to the senders.
struct LoopedTone : Show
{
    QTimer sources;

    bool play(const QJsonObject& loop)
    {
        // 660 whole periods in one second: the tone itself runs on across the loop point.
        const QString tone = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("tone.wav"), 1.0);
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
};

void SeamlessLoopTest::fiveIterationsOfAToneHaveNoSeams()
{
    LoopedTone show;
    QVERIFY(show.play({}));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 5);

    const QList<float> left = show.recorder.mix();
    const auto [begin, end] = soundingSpan(left);
    QVERIFY2(std::abs((end - begin) - 5 * SecondFrames) <= BlockFrames,
             qPrintable(QStringLiteral("%1 frames of sound").arg(end - begin)));

    // The tone's own largest step, measured inside the first iteration, bounds every seam.
    const float own = largestStep(left, begin + 1000, begin + SecondFrames - 1000);
    QVERIFY(own > 0.005f);
    for (int seam = 1; seam < 5; ++seam) {
        const qsizetype at = begin + seam * SecondFrames;
        const float step = largestStep(left, at - BlockFrames, at + BlockFrames);
        QVERIFY2(step <= own * 1.05f + 1e-4f, qPrintable(QStringLiteral("seam %1: step %2, tone %3").arg(seam).arg(step).arg(own)));
    }
    QVERIFY2(longestSilence(left, begin, end) <= 2, "a hole in the looped sound");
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

QTEST_MAIN(SeamlessLoopTest)
#include "seamlessloop_test.moc"
