#include "engine/engine.h"
#include "output/decodedaudiorelay.h"
#include "runtime/cueruntime.h"
#include "testmain.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTest>
#include <QThread>

#include <cmath>

// The audio intake of a pass, fed by hand as the decoding threads feed it: trimming to the in
// point and to audio already handed on, the bounds of the primed list, delivery on the runtime
// clock under pass-qualified ids, the audio start check and the head verdict of prepared passes.

namespace {

constexpr int Rate = 48000;

QAudioBuffer audio(qint64 startUs, qint64 frames, int channels = 2)
{
    QAudioFormat format;
    format.setSampleRate(Rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    return QAudioBuffer(QByteArray(qsizetype(frames) * channels * 4, '\0'), format, startUs);
}

// Stereo audio whose every sample holds its frame's number in the source, from `firstFrame` on.
QAudioBuffer numbered(qint64 startUs, qint64 firstFrame, qint64 frames)
{
    QAudioFormat format;
    format.setSampleRate(Rate);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    QByteArray bytes(qsizetype(frames) * 2 * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (qint64 frame = 0; frame < frames; ++frame)
        samples[frame * 2] = samples[frame * 2 + 1] = float(firstFrame + frame);
    return QAudioBuffer(bytes, format, startUs);
}

qint64 primedFrames(const CueRuntime::Cycle& pass, const QString& source)
{
    qint64 frames = 0;
    for (const CueRuntime::Cycle::Primed& entry : pass.primed) {
        if (entry.source == source)
            frames += entry.buffer.frameCount();
    }
    return frames;
}

struct Delivery
{
    QString id;
    qint64 frames;
    qint64 positionMs;
    qint64 startUs = 0;
};

}

class PassAudioTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void trimsToInPointAndDropsRepeats();
    void joinsOnAtTheNextSample();
    void followsOnAcrossAStampOff_data();
    void followsOnAcrossAStampOff();
    void placesTheFirstPacketWhereItsSamplesLie_data();
    void placesTheFirstPacketWhereItsSamplesLie();
    void primesAtMostOneSecondPerSource_data();
    void primesAtMostOneSecondPerSource();
    void entryAndByteBounds();
    void deliversPrimedThenLiveOnTheRuntimeClock();
    void withoutConsumerALivePassKeepsPriming();
    void ordinaryPassOnlyAnchors();
    void seekWaitsForTheNewPosition_data();
    void seekWaitsForTheNewPosition();
    void startCheck_data();
    void startCheck();
    void headVerdict_data();
    void headVerdict();
    void activationHandsOverPrimedAudio_data();
    void activationHandsOverPrimedAudio();
    void pausedActivationDoesNotStart();
    void lateActivationCatchesUpOnlyAnOpenChild_data();
    void lateActivationCatchesUpOnlyAnOpenChild();
    void lateAudioCatchUpLeavesAnEndedChild();
    void soundCardActivationStaysAtItsHandOver();
    void freshSoundCardPassStartsAfterTheLead();
    void slippedSoundCardPassIsPlacedAgain();
    void soundCardsDoNotWaitForTheSenders();
    void frameTime_data();
    void frameTime();

private:
    std::unique_ptr<Engine> parent;
    std::unique_ptr<CueRuntime::Cycle> pass;
    QList<Delivery> deliveries;
    QList<Delivery> cardDeliveries;

    CueRuntime& runtime() { return *parent->runtime(); }
    void openParentRelay();
    void makeLive();
};

void PassAudioTest::init()
{
    parent = std::make_unique<Engine>();
    parent->enableCueRuntime();
    pass = std::make_unique<CueRuntime::Cycle>();
    pass->passId = QStringLiteral("run1:2:7");
    pass->prepare = true;
    deliveries.clear();
    cardDeliveries.clear();
    parent->runtime()->soundCardTap = [this](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
        cardDeliveries.append({ id, buffer.frameCount(), startMs });
    };
}

void PassAudioTest::cleanup()
{
    pass.reset();
    parent.reset();
}

void PassAudioTest::openParentRelay()
{
    DecodedAudioRelay& relay = *parent->audioRelay;
    relay.set([this](const QString& id, const QAudioBuffer& buffer, qint64 positionMs) {
        deliveries.append({ id, buffer.frameCount(), positionMs, buffer.startTime() });
    });
    QMutexLocker lock(&relay.mutex);
    relay.active = true;
}

void PassAudioTest::makeLive()
{
    pass->prepare = false;
    pass->audible = true;
    pass->live = true;
    pass->anchored = true;
}

void PassAudioTest::trimsToInPointAndDropsRepeats()
{
    pass->headUs.insert(QStringLiteral("main"), 2000000);
    const QAudioBuffer buffer = audio(1990000, 960);
    runtime().receiveAudio(*pass, QStringLiteral("main"), buffer, 0);
    QCOMPARE(pass->primed.size(), 1);
    QCOMPARE(pass->primed.first().buffer.startTime(), 2000000);
    QCOMPARE(pass->primed.first().buffer.frameCount(), 480);
    QCOMPARE(pass->primed.first().raw.frameCount(), 480);
    QCOMPARE(pass->deliveredEndUs.value(QStringLiteral("main")), 2010000);

    runtime().receiveAudio(*pass, QStringLiteral("main"), buffer, 0);
    QCOMPARE(pass->primed.size(), 1);
    // Wholly before the in point: nothing to keep.
    pass->headUs.insert(QStringLiteral("track"), 2000000);
    runtime().receiveAudio(*pass, QStringLiteral("track"), audio(0, 480), 0);
    QCOMPARE(pass->primed.size(), 1);
    QVERIFY(!pass->deliveredEndUs.contains(QStringLiteral("track")));
}

// A decoder that plays on from an earlier packet hands over audio that overlaps what went out;
// what follows must join on at the very next sample for every place in a millisecond, though
// buffer times are whole microseconds (rounded from samples, a buffer's end cut to them): a
// sample lost there is a step in the sound, heard as a click at a seam.
void PassAudioTest::joinsOnAtTheNextSample()
{
    const auto stamp = [](qint64 frame) { return std::llround(double(frame) * 1000000.0 / Rate); };
    for (qint64 first = 0; first < 2 * Rate / 1000; ++first) {
        pass = std::make_unique<CueRuntime::Cycle>();
        pass->prepare = true;
        runtime().receiveAudio(*pass, QStringLiteral("main"), numbered(stamp(first), first, 1000), 0);
        runtime().receiveAudio(*pass, QStringLiteral("main"), numbered(stamp(first + 500), first + 500, 1500), 0);
        QList<float> heard;
        for (const CueRuntime::Cycle::Primed& entry : std::as_const(pass->primed)) {
            const float* samples = entry.raw.constData<float>();
            for (qint64 frame = 0; frame < entry.raw.frameCount(); ++frame)
                heard.append(samples[frame * 2]);
        }
        QVERIFY2(heard.size() == 2000, qPrintable(QStringLiteral("from sample %1: %2 samples").arg(first).arg(heard.size())));
        for (int i = 0; i < heard.size(); ++i)
            QVERIFY2(heard[i] == float(first + i), qPrintable(QStringLiteral("from sample %1: sample %2 is %3").arg(first).arg(i).arg(heard[i])));
    }
}

void PassAudioTest::followsOnAcrossAStampOff_data()
{
    QTest::addColumn<qint64>("stampOffUs");
    QTest::addColumn<qint64>("secondFrom");
    // What the decoder hands over after its first buffer, in buffers of a packet each.
    QTest::addColumn<int>("packets");
    // A Matroska film's decoder counts its samples on from the packet it landed on, and takes up
    // a packet's stamp (whole milliseconds) again now and then: the stamp jumps by a fraction of
    // a millisecond either way while the samples run on. Heard by the stamp, 16 samples of a
    // 440 Hz tone lost were a step 26 times the tone's own.
    QTest::newRow("stamp a third of a millisecond early") << qint64(-333) << qint64(1024) << 2;
    QTest::newRow("stamp a third of a millisecond late") << qint64(333) << qint64(1024) << 2;
    QTest::newRow("stamp a whole millisecond early") << qint64(-1000) << qint64(1024) << 2;
    // Ten seconds of packets whose stamps are rounded to the microsecond, as a WAV file's: each
    // goes exactly where its samples belong, none a sample off.
    QTest::newRow("stamps to the microsecond") << qint64(0) << qint64(1024) << 470;
    QTest::newRow("stamps a third of a millisecond early throughout") << qint64(-333) << qint64(1024) << 470;
    // A decoder that plays on from an earlier packet repeats audio: that goes out only once.
    QTest::newRow("a packet handed over again") << qint64(0) << qint64(0) << 2;
    QTest::newRow("half a packet handed over again") << qint64(0) << qint64(512) << 2;
}

// A packet of numbered samples stamped to the microsecond, then `packets` more from sample
// `secondFrom` on, stamped where their samples lie in the stream but off by `stampOffUs`: the
// pass takes every sample once, in order, each where it follows on from the first.
void PassAudioTest::followsOnAcrossAStampOff()
{
    QFETCH(qint64, stampOffUs);
    QFETCH(qint64, secondFrom);
    QFETCH(int, packets);
    const auto stamp = [](qint64 frame) { return std::llround(double(frame) * 1000000.0 / Rate); };
    constexpr qint64 Packet = 1024;
    makeLive();
    pass->embeddedAudio = true;
    openParentRelay();
    runtime().receiveAudio(*pass, QStringLiteral("main"), numbered(stamp(0), 0, Packet), 0);
    for (int i = 0; i < packets; ++i) {
        const qint64 first = secondFrom + i * Packet;
        runtime().receiveAudio(*pass, QStringLiteral("main"), numbered(stamp(first) + stampOffUs, first, Packet), 0);
    }
    qint64 next = 0;
    for (const Delivery& delivery : std::as_const(deliveries)) {
        const qint64 place = std::llround(double(delivery.startUs) * Rate / 1000000.0);
        QVERIFY2(place == next, qPrintable(QStringLiteral("audio from sample %1 placed at sample %2").arg(next).arg(place)));
        next += delivery.frames;
    }
    const qint64 expected = secondFrom + packets * Packet;
    QVERIFY2(next == expected, qPrintable(QStringLiteral("%1 samples went out of %2").arg(next).arg(expected)));
}

void PassAudioTest::placesTheFirstPacketWhereItsSamplesLie_data()
{
    QTest::addColumn<qint64>("headUs");
    QTest::addColumn<qint64>("firstStampUs");
    QTest::addColumn<qint64>("firstFrame");
    // A Matroska film stamps its packets of 1024 samples to the millisecond; its decoder stamps
    // the packet it lands on with that and counts on from there.
    QTest::newRow("Matroska, stamp a third of a millisecond early") << qint64(1500000) << qint64(1493000) << qint64(70 * 1024);
    QTest::newRow("Matroska, stamp a third of a millisecond late") << qint64(3000000) << qint64(2987000) << qint64(140 * 1024);
    QTest::newRow("Matroska, stamp exact") << qint64(1800000) << qint64(1792000) << qint64(84 * 1024);
    // A QuickTime film's packet is stamped to the microsecond.
    QTest::newRow("QuickTime, landing before the position") << qint64(3000000) << qint64(2986667) << qint64(140 * 1024);
    // A WAV file lands on the position itself, whichever sample that is.
    QTest::newRow("WAV, landing a third of a millisecond off a 1024 sample packet") << qint64(2987000) << qint64(2987000) << qint64(143376);
}

// A pass's head (an in point or a seek's position) and the decoder's first three packets after
// it, of 1024 numbered samples each, the first stamped `firstStampUs` and each next one counted
// on from it: every sample the pass holds is placed where it lies in the stream, from the head on.
void PassAudioTest::placesTheFirstPacketWhereItsSamplesLie()
{
    QFETCH(qint64, headUs);
    QFETCH(qint64, firstStampUs);
    QFETCH(qint64, firstFrame);
    constexpr qint64 Packet = 1024;
    pass->headUs.insert(QStringLiteral("main"), headUs);
    for (qint64 i = 0; i < 3; ++i) {
        const qint64 stampUs = firstStampUs + std::llround(double(i * Packet) * 1000000.0 / Rate);
        runtime().receiveAudio(*pass, QStringLiteral("main"), numbered(stampUs, firstFrame + i * Packet, Packet), 0);
    }
    qint64 next = std::llround(double(headUs) * Rate / 1000000.0);
    for (const CueRuntime::Cycle::Primed& entry : std::as_const(pass->primed)) {
        const qint64 place = std::llround(double(entry.raw.startTime()) * Rate / 1000000.0);
        const float* samples = entry.raw.constData<float>();
        QVERIFY2(place == next, qPrintable(QStringLiteral("audio from sample %1 placed at sample %2").arg(next).arg(place)));
        for (qint64 frame = 0; frame < entry.raw.frameCount(); ++frame)
            QVERIFY2(samples[frame * 2] == float(place + frame),
                     qPrintable(QStringLiteral("sample %1 placed at sample %2").arg(samples[frame * 2]).arg(place + frame)));
        next += entry.raw.frameCount();
    }
    QCOMPARE(next, firstFrame + 3 * Packet);
}

void PassAudioTest::primesAtMostOneSecondPerSource_data()
{
    QTest::addColumn<int>("bufferMs");
    QTest::addColumn<int>("wholeBuffers");
    QTest::addColumn<int>("lastFrames");
    QTest::newRow("100 ms buffers") << 100 << 10 << 4800;
    QTest::newRow("70 ms buffers, the fifteenth cut") << 70 << 14 << 960;
}

void PassAudioTest::primesAtMostOneSecondPerSource()
{
    QFETCH(int, bufferMs);
    QFETCH(int, wholeBuffers);
    QFETCH(int, lastFrames);
    const qint64 frames = qint64(bufferMs) * Rate / 1000;
    for (qint64 startMs = 0; startMs < 1500; startMs += bufferMs)
        runtime().receiveAudio(*pass, QStringLiteral("main"), audio(startMs * 1000, frames), 0);
    QCOMPARE(primedFrames(*pass, QStringLiteral("main")), Rate);
    QCOMPARE(pass->primed.last().buffer.frameCount(), lastFrames);
    QCOMPARE(pass->primed.size(), lastFrames == frames ? wholeBuffers : wholeBuffers + 1);
    // Another source has its own second.
    runtime().receiveAudio(*pass, QStringLiteral("track"), audio(0, frames), 0);
    QCOMPARE(primedFrames(*pass, QStringLiteral("track")), frames);
}

void PassAudioTest::entryAndByteBounds()
{
    for (int i = 0; i < 101; ++i)
        runtime().receiveAudio(*pass, QStringLiteral("main"), audio(qint64(i) * 1000, 10), 0);
    QCOMPARE(pass->primed.size(), 100);

    for (int source = 1; source < 9; ++source) {
        for (int i = 0; i < 100; ++i)
            runtime().receiveAudio(*pass, QString::number(source), audio(qint64(i) * 1000, 10), 0);
    }
    QCOMPARE(pass->primed.size(), 800);

    pass->primed.clear();
    // One buffer that alone would take the list past 32 MiB is refused, even though it would
    // be cut to one second afterwards; a slightly smaller one is taken and cut.
    runtime().receiveAudio(*pass, QStringLiteral("big"), audio(0, 4200000), 0);
    QCOMPARE(pass->primed.size(), 0);
    runtime().receiveAudio(*pass, QStringLiteral("big"), audio(0, 4000000), 0);
    QCOMPARE(primedFrames(*pass, QStringLiteral("big")), Rate);
}

void PassAudioTest::deliversPrimedThenLiveOnTheRuntimeClock()
{
    pass->embeddedAudio = true;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(0, 480), 0);
    runtime().receiveAudio(*pass, QStringLiteral("t1"), audio(0, 240), 500);
    QCOMPARE(pass->primed.size(), 2);

    openParentRelay();
    pass->prepare = false;
    pass->audible = true;
    pass->live = true;
    pass->anchored = true;
    pass->anchorMs = 10000;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(10000, 480), 0);
    QVERIFY(pass->primed.isEmpty());
    QCOMPARE(deliveries.size(), 3);
    QCOMPARE(deliveries.at(0).id, QStringLiteral("run1:2:7:main"));
    QCOMPARE(deliveries.at(0).positionMs, 10000);
    QCOMPARE(deliveries.at(1).id, QStringLiteral("run1:2:7:t1"));
    QCOMPARE(deliveries.at(1).positionMs, 10500);
    QCOMPARE(deliveries.at(2).id, QStringLiteral("run1:2:7:main"));
    QCOMPARE(deliveries.at(2).frames, 480);
}

void PassAudioTest::withoutConsumerALivePassKeepsPriming()
{
    pass->embeddedAudio = true;
    pass->prepare = false;
    pass->audible = true;
    pass->live = true;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(0, 480), 0);
    QCOMPARE(pass->primed.size(), 1);
    QVERIFY(deliveries.isEmpty());
}

void PassAudioTest::ordinaryPassOnlyAnchors()
{
    pass->prepare = false;
    pass->audible = true;
    pass->live = true;
    pass->startMs = 5000;
    pass->startAnchorMs = 0;
    pass->anchorMs = 0;
    pass->sinceStart.start();
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(1000000, 480), 200);
    QVERIFY(pass->anchored);
    QVERIFY(pass->audioSeen);
    // Runtime time 5000 (+ elapsed) plays media 1000 ms of a source placed at 200 ms.
    QVERIFY(pass->anchorMs >= 3800);
    QVERIFY(pass->anchorMs < 3800 + 10000);
    QVERIFY(pass->primed.isEmpty());
    QVERIFY(pass->deliveredEndUs.isEmpty());
}

// A sought pass drops what its child still brings from the old position and sounds from the
// first buffer of the new one, even when the decoder resumes a little after the position.
// A buffer as a source hands it to the pass: which source, and its start in that source's time.
using Received = QList<std::pair<QString, qint64>>;

// After a seek to 2 s each source drops what it still brings from its old position until its
// own audio reaches the new one: the single file's at 2 s, a track's at 2 s less its offset.
void PassAudioTest::seekWaitsForTheNewPosition_data()
{
    QTest::addColumn<QJsonArray>("tracks");
    QTest::addColumn<Received>("received");
    QTest::addColumn<QList<qint64>>("deliveredUs");
    QTest::addColumn<qint64>("firstFrames");
    const QString main = QStringLiteral("main");
    QTest::newRow("resumes 5 ms after the position")
        << QJsonArray() << Received { { main, 2005000 }, { main, 2025000 } } << QList<qint64> { 2005000, 2025000 } << qint64(960);
    QTest::newRow("holds the position, its head dropped")
        << QJsonArray() << Received { { main, 1990000 }, { main, 2010000 } } << QList<qint64> { 2000000, 2010000 } << qint64(480);
    QTest::newRow("old position before and far after")
        << QJsonArray() << Received { { main, 1000000 }, { main, 5000000 }, { main, 2005000 } } << QList<qint64> { 2005000 }
        << qint64(960);
    const QJsonArray lanes { QJsonObject { { "id", "a1" }, { "kind", "audio" }, { "offsetMs", 500 } },
                             QJsonObject { { "id", "a2" }, { "kind", "audio" } } };
    QTest::newRow("a track lane at 500 ms, its old position first")
        << lanes << Received { { "a1", 100000 }, { "a1", 1505000 } } << QList<qint64> { 1505000 } << qint64(960);
    QTest::newRow("each track lane waits on its own")
        << lanes << Received { { "a1", 1500000 }, { "a2", 120000 }, { "a2", 2000000 }, { "a1", 1520000 } }
        << QList<qint64> { 1500000, 2000000, 1520000 } << qint64(960);
}

void PassAudioTest::seekWaitsForTheNewPosition()
{
    QFETCH(QJsonArray, tracks);
    QFETCH(Received, received);
    QFETCH(QList<qint64>, deliveredUs);
    QFETCH(qint64, firstFrames);
    pass->embeddedAudio = true;
    openParentRelay();
    makeLive();
    pass->anchorMs = 10000;
    pass->waitForSeek(tracks, 2000);
    for (const auto& [source, startUs] : received) {
        qint64 offsetMs = 0;
        for (const QJsonValue& track : tracks) {
            if (track[QStringLiteral("id")].toString() == source)
                offsetMs = track[QStringLiteral("offsetMs")].toInteger();
        }
        runtime().receiveAudio(*pass, source, audio(startUs, 960), offsetMs);
    }
    QCOMPARE(deliveries.size(), deliveredUs.size());
    for (qsizetype i = 0; i < deliveries.size(); ++i)
        QCOMPARE(deliveries.at(i).startUs, deliveredUs.at(i));
    QCOMPARE(deliveries.first().frames, firstFrames);
}

void PassAudioTest::startCheck_data()
{
    QTest::addColumn<qint64>("baseMs");
    QTest::addColumn<qint64>("bufferStartUs");
    QTest::addColumn<bool>("stillPending");
    QTest::addColumn<bool>("catchUp");
    QTest::newRow("150 ms late") << qint64(1150) << qint64(1000000) << false << true;
    QTest::newRow("well early") << qint64(500) << qint64(1000000) << true << false;
    QTest::newRow("in time, past the head") << qint64(1000) << qint64(1000000) << false << false;
    QTest::newRow("no start time") << qint64(100000) << qint64(-1) << true << false;
}

void PassAudioTest::startCheck()
{
    QFETCH(qint64, baseMs);
    QFETCH(qint64, bufferStartUs);
    QFETCH(bool, stillPending);
    QFETCH(bool, catchUp);
    pass->prepare = false;
    pass->audible = true;
    pass->live = true;
    pass->anchored = true;
    pass->startCheckPending = true;
    pass->startCheckBaseMs = baseMs;
    pass->startCheckClock.start();
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(bufferStartUs, 480), 0);
    QCOMPARE(pass->startCheckPending, stillPending);
    if (catchUp)
        QVERIFY(pass->catchUpMs >= 150);
    else
        QCOMPARE(pass->catchUpMs.load(), 0);
}

void PassAudioTest::headVerdict_data()
{
    QTest::addColumn<qint64>("outMs");
    QTest::addColumn<QList<qint64>>("primedMs");
    QTest::addColumn<bool>("ready");
    QTest::newRow("250 ms in one piece") << qint64(10000) << QList<qint64> { 1000, 1100, 1200 } << true;
    QTest::newRow("a gap") << qint64(10000) << QList<qint64> { 1000, 1200 } << false;
    QTest::newRow("first buffer 5 ms after a sought head") << qint64(10000) << QList<qint64> { 1005, 1105, 1205 } << true;
    QTest::newRow("first buffer a landing span after the head") << qint64(10000) << QList<qint64> { 1300, 1400, 1500 } << false;
    QTest::newRow("too short") << qint64(10000) << QList<qint64> { 1000, 1100 } << false;
    QTest::newRow("100 ms left to play") << qint64(1100) << QList<qint64> { 1000 } << true;
    QTest::newRow("nothing left to play") << qint64(1000) << QList<qint64> {} << true;
}

void PassAudioTest::headVerdict()
{
    QFETCH(qint64, outMs);
    QFETCH(QList<qint64>, primedMs);
    QFETCH(bool, ready);
    for (qint64 startMs : primedMs)
        pass->primed.append({ QStringLiteral("main"), audio(startMs * 1000, 4800), 0, {} });
    const QJsonArray sources { QJsonObject {
        { "id", "main" }, { "offsetMs", 0 }, { "settings", QJsonObject { { "inMs", 1000 }, { "outMs", outMs } } } } };
    QCOMPARE(pass->headCovered(sources, 0, 20000), ready);
    QVERIFY(!pass->headCovered({}, 0, 20000));

    // A pass whose output does not embed audio only needs to have heard something.
    QVERIFY(!pass->audioHeadReady(0, 20000));
    pass->audioSeen = true;
    QVERIFY(pass->audioHeadReady(0, 20000));
}

void PassAudioTest::activationHandsOverPrimedAudio_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("consumer");
    QTest::addColumn<int>("delivered");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("checkArmed");
    QTest::newRow("sender with a consumer") << true << true << 2 << 0 << true;
    QTest::newRow("sender not ready keeps its audio") << true << false << 0 << 2 << true;
    QTest::newRow("sound card only") << false << true << 0 << 0 << false;
}

void PassAudioTest::activationHandsOverPrimedAudio()
{
    QFETCH(bool, embedded);
    QFETCH(bool, consumer);
    QFETCH(int, delivered);
    QFETCH(int, kept);
    QFETCH(bool, checkArmed);
    pass->embeddedAudio = embedded;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(0, 480), 0);
    runtime().receiveAudio(*pass, QStringLiteral("t1"), audio(0, 480), 250);
    QCOMPARE(pass->primed.size(), 2);
    if (consumer)
        openParentRelay();
    runtime().paused = true;
    CueRuntime::Run run;
    const qint64 target = runtime().now() + 5000;
    runtime().activate(run, *pass, target);

    QVERIFY(!pass->prepare);
    QVERIFY(pass->audible);
    QVERIFY(pass->anchored);
    QVERIFY(pass->counted);
    // The child has no media, so its position 0 plays at the target time.
    QCOMPARE(pass->anchorMs.load(), target);
    QCOMPARE(pass->startCheckPending, checkArmed);
    QCOMPARE(run.playCount, 1);
    QCOMPARE(deliveries.size(), delivered);
    if (delivered) {
        QCOMPARE(deliveries.at(0).id, QStringLiteral("run1:2:7:main"));
        QCOMPARE(deliveries.at(0).positionMs, target);
        QCOMPARE(deliveries.at(1).positionMs, target + 250);
    }
    QCOMPARE(pass->primed.size(), kept);
}

void PassAudioTest::pausedActivationDoesNotStart()
{
    runtime().paused = true;
    CueRuntime::Run run;
    runtime().activate(run, *pass, runtime().now());
    QCOMPARE(pass->engine->player.playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(run.playCount, 1);
    QVERIFY(pass->counted);
}

// A pass activated late (the program held up past its hand-over) moves its child on by the
// lateness; a child whose cue has already ended has nothing left to catch up, and a seek there
// would fail and leave an error that ends the whole run.
void PassAudioTest::lateActivationCatchesUpOnlyAnOpenChild_data()
{
    QTest::addColumn<bool>("childOpen");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<quint64>("seeks");
    QTest::newRow("open child, 300 ms late") << true << 300 << quint64(1);
    QTest::newRow("open child, 20 ms late") << true << 20 << quint64(0);
    QTest::newRow("ended child, 300 ms late") << false << 300 << quint64(0);
    QTest::newRow("ended child, 160 ms late") << false << 160 << quint64(0);
}

void PassAudioTest::lateActivationCatchesUpOnlyAnOpenChild()
{
    QFETCH(bool, childOpen);
    QFETCH(int, lateMs);
    QFETCH(quint64, seeks);
    Engine& child = *pass->engine;
    child.activeIndex = childOpen ? 0 : -1;
    runtime().paused = true;
    CueRuntime::Run run;
    runtime().activate(run, *pass, runtime().now() - lateMs);
    QCOMPARE(child.seekCount, seeks);
    QCOMPARE(child.lastError, QString());
    QCOMPARE(run.playCount, 1);
}

// The audio intake asked for a catch-up, and the child's cue ended before the tick came to it
// (a short pass, or a program held up): the run ends as a run ends, not with an error.
void PassAudioTest::lateAudioCatchUpLeavesAnEndedChild()
{
    makeLive();
    pass->catchUpMs = 300;
    pass->engine->activeIndex = -1;
    auto run = std::make_unique<CueRuntime::Run>();
    run->phase = QStringLiteral("playing");
    run->cycles.push_back(std::move(pass));
    runtime().runs.push_back(std::move(run));
    runtime().tick();
    QCOMPARE(parent->statistics.audioStartCatchups, 0);
    QCOMPARE(parent->lastError, QString());
}

// Held audio of a loop pass goes to the cards at activation, placed exactly at the hand-over time
// even when that lies closer than the cards' lead: only a fresh pass is moved.
void PassAudioTest::soundCardActivationStaysAtItsHandOver()
{
    pass->soundCard = true;
    runtime().soundCardLeadMs = 40;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(0, 480), 0);
    runtime().receiveAudio(*pass, QStringLiteral("t1"), audio(0, 480), 250);
    QVERIFY(cardDeliveries.isEmpty());
    runtime().paused = true;
    CueRuntime::Run run;
    const qint64 target = runtime().audioNow();
    runtime().activate(run, *pass, target);
    QCOMPARE(pass->anchorMs.load(), target);
    QCOMPARE(cardDeliveries.size(), 2);
    QCOMPARE(cardDeliveries.at(0).id, QStringLiteral("run1:2:7:main"));
    QCOMPARE(cardDeliveries.at(0).positionMs, target);
    QCOMPARE(cardDeliveries.at(1).positionMs, target + 250);
    QVERIFY(pass->primed.isEmpty());
    runtime().paused = false;
    makeLive();
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(10000, 480), 0);
    QCOMPARE(pass->anchorMs.load(), target);
    QCOMPARE(cardDeliveries.size(), 3);
}

// The first buffer of a pass that starts now would play before the cards can play it: the
// pass's anchor moves by what is missing, once; later buffers follow on without a seam.
void PassAudioTest::freshSoundCardPassStartsAfterTheLead()
{
    pass->soundCard = true;
    makeLive();
    runtime().soundCardLeadMs = 40;
    const qint64 before = runtime().audioNow();
    pass->anchorMs = before;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(0, 480), 0);
    QCOMPARE(cardDeliveries.size(), 1);
    QVERIFY(cardDeliveries.at(0).positionMs >= before + 40);
    QVERIFY(cardDeliveries.at(0).positionMs < before + 40 + 1000);
    const qint64 anchor = pass->anchorMs;
    QCOMPARE(cardDeliveries.at(0).positionMs, anchor);
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(10000, 480), 0);
    QCOMPARE(pass->anchorMs.load(), anchor);
    QCOMPARE(cardDeliveries.at(1).positionMs, anchor);
    // Audio already far enough ahead is not moved.
    std::unique_ptr<CueRuntime::Cycle> ahead = std::make_unique<CueRuntime::Cycle>();
    ahead->soundCard = true;
    ahead->audible = true;
    ahead->live = true;
    ahead->anchored = true;
    ahead->anchorMs = runtime().audioNow() + 5000;
    const qint64 planned = ahead->anchorMs;
    runtime().receiveAudio(*ahead, QStringLiteral("main"), audio(0, 480), 0);
    QCOMPARE(ahead->anchorMs.load(), planned);
}

// A pass on the cards whose decoder slips behind its place after its start: a late buffer between
// ones on time keeps the place (it loses only its head), and so does a burst of late audio handed
// over at once; but audio that keeps coming inside the cards' lead, for a while, moves the pass
// later, so that what follows is played whole instead of the cue staying silent or chopped on the
// cards to its end.
void PassAudioTest::slippedSoundCardPassIsPlacedAgain()
{
    pass->soundCard = true;
    makeLive();
    pass->onSoundCards = true;
    runtime().soundCardLeadMs = 40;
    const QString main = QStringLiteral("main");
    const qint64 now = runtime().audioNow();
    // Media at 2 s was due on the runtime clock now: 100 ms buffers from 1 s are a second late.
    pass->anchorMs = now - 2000;
    runtime().receiveAudio(*pass, main, audio(1000000, 4800), 0);
    QCOMPARE(pass->anchorMs.load(), now - 2000);
    runtime().receiveAudio(*pass, main, audio(2100000, 4800), 0);
    QCOMPARE(pass->anchorMs.load(), now - 2000);
    // The decoder falls behind once more, after audio on time, and hands over what it owes all at
    // once, as one back from a stall does: late buffers in a row, but no time for them to be late in.
    pass->anchorMs = now - 4000;
    for (const qint64 mediaMs : { 2200, 2300, 2400, 2500 })
        runtime().receiveAudio(*pass, main, audio(mediaMs * 1000, 4800), 0);
    QCOMPARE(pass->anchorMs.load(), now - 4000);

    // Still late a quarter of a second on: the pass goes where the cards can play it.
    QThread::msleep(250);
    runtime().receiveAudio(*pass, main, audio(2600000, 4800), 0);
    const qint64 placed = pass->anchorMs.load();
    QVERIFY2(placed > now - 4000, qPrintable(QString::number(placed - now)));
    QVERIFY(cardDeliveries.last().positionMs + 2600 >= runtime().audioNow() + 40);
    QVERIFY(cardDeliveries.last().positionMs + 2600 < runtime().audioNow() + 40 + 500);
    // What follows keeps the new place.
    runtime().receiveAudio(*pass, main, audio(2700000, 4800), 0);
    runtime().receiveAudio(*pass, main, audio(2800000, 4800), 0);
    QCOMPARE(pass->anchorMs.load(), placed);
    QCOMPARE(cardDeliveries.last().positionMs, placed);

    // A buffer 20 ms after now, inside the 40 ms lead where the cards have already fixed its
    // head, between ones on time: jitter, the place stays.
    const auto at = [&](qint64 mediaMs, qint64 afterNowMs) {
        const qint64 anchor = runtime().audioNow() + afterNowMs - mediaMs;
        pass->anchorMs = anchor;
        runtime().receiveAudio(*pass, main, audio(mediaMs * 1000, 4800), 0);
        return pass->anchorMs.load() == anchor;
    };
    QVERIFY(at(2900, 20));
    QVERIFY(at(3000, 60));
    QVERIFY(at(3100, 20));
    QVERIFY(at(3200, 60));
    // Inside the lead for a quarter of a second: the pass is placed again as at its start.
    QVERIFY(at(3300, 20));
    QThread::msleep(250);
    QVERIFY(!at(3400, 20));
    QVERIFY(cardDeliveries.last().positionMs + 3400 >= runtime().audioNow() + 40);
}

// A local copy of a sender's audio sounds at once, while the sender's share waits for its relay.
void PassAudioTest::soundCardsDoNotWaitForTheSenders()
{
    pass->soundCard = true;
    pass->embeddedAudio = true;
    makeLive();
    pass->anchorMs = runtime().audioNow() + 5000;
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(0, 480), 0);
    QCOMPARE(cardDeliveries.size(), 1);
    QVERIFY(deliveries.isEmpty());
    QCOMPARE(pass->primed.size(), 1);
    QVERIFY(pass->primed.first().forSenders);
    QVERIFY(!pass->primed.first().forSoundCards);

    openParentRelay();
    runtime().receiveAudio(*pass, QStringLiteral("main"), audio(10000, 480), 0);
    QCOMPARE(cardDeliveries.size(), 2);
    QCOMPARE(deliveries.size(), 2);
    QVERIFY(pass->primed.isEmpty());
}

void PassAudioTest::frameTime_data()
{
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("unknown") << 0.0 << qint64(40);
    QTest::newRow("25 fps") << 25.0 << qint64(40);
    QTest::newRow("29.97 fps") << 29.97 << qint64(33);
    QTest::newRow("120 fps raised to 10") << 120.0 << qint64(10);
}

void PassAudioTest::frameTime()
{
    QFETCH(double, frameRate);
    QFETCH(qint64, ms);
    QCOMPARE(CueRuntime::frameTimeMs(frameRate), ms);
}

LUMORIN_TEST_MAIN(PassAudioTest)
#include "passaudio_test.moc"
