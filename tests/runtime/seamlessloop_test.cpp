#include "runtimeshow.h"

#include "deliveredaudio.h"

#include "output/decodedaudiorelay.h"

#include <QTimer>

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

}

class SeamlessLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void fiveIterationsOfAToneHaveNoSeams();
    void crossfadedIterationsOverlapByTheCrossfade();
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

QTEST_MAIN(SeamlessLoopTest)
#include "seamlessloop_test.moc"
