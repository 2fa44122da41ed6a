#include "output/soundcardoutputs.h"

#include "manualsoundcards.h"
#include "monotonicclock.h"
#include "nullsinks.h"
#include "output/floataudioformat.h"
#include "output/runtimeclockfollower.h"
#include "platform/audio/nullsoundcards.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <numbers>
#include <numeric>

namespace {

constexpr qint64 Origin = 1000000000000; // steady ns at which the runtime clock reads 0

QAudioBuffer buffer(qsizetype frames, int channels, const std::function<float(qsizetype, int)>& value, qint64 startUs = 0)
{
    QByteArray bytes(frames * channels * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(bytes.data());
    for (qsizetype frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value(frame, channel);
    }
    return QAudioBuffer(bytes, floatAudioFormat(channels), startUs);
}

RuntimeClockView running(qint64 originNs, quint64 epoch = 1)
{
    return RuntimeClockView{ originNs, true, 0, epoch };
}

qint64 atMs(double ms)
{
    return Origin + qint64(ms * 1000000.0);
}

QJsonArray records(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).array();
}

float at(const QList<float>& block, int frame, int channel, int channels = 8)
{
    return block.at(qsizetype(frame) * channels + channel);
}

QJsonObject deviceStatistics(const SoundCardOutputs& outputs, const QString& device)
{
    for (const QJsonValue& value : outputs.statistics()) {
        if (value.toObject().value(QStringLiteral("device")).toString() == device)
            return value.toObject();
    }
    return QJsonObject();
}

// A tone source on the real sinks: `frequency` Hz at half scale, from runtime time 0 on.
QAudioBuffer tone(double frequency, qsizetype fromFrame, qsizetype frames, int channels)
{
    return buffer(frames, channels, [=](qsizetype frame, int channel) {
        const double f = frequency * (channel + 1);
        return float(0.5 * std::sin(2.0 * std::numbers::pi * f * double(fromFrame + frame) / 48000.0));
    });
}

// Audio buffered ahead of the test sinks: more than a show would use, so that a loaded test
// machine does not run the device dry while the recordings are judged.
constexpr int TestLatencyMs = 40;

// Opens the card's stream and waits until the device pulls it steadily, as a card in a show has
// long been running when a cue starts (a null sink that sat idle starts taking audio only after
// up to two seconds).
bool warmUp(SoundCardOutputs& outputs, const QString& card)
{
    outputs.setSources(QJsonArray{ QJsonObject{ { "id", "warm-up" }, { "audioDevice", card } } }, 0.0, false);
    const auto rendered = [&] { return deviceStatistics(outputs, card).value("renderedFrames").toDouble(); };
    const double opened = QTest::qWaitFor([&] { return rendered() > 0; }, 30000) ? rendered() : -1.0;
    return opened >= 0 && QTest::qWaitFor([&] { return rendered() >= opened + 9600; }, 30000);
}

// A pause until the steady clock has passed `steadyNs` (a point the callers set a second or two
// ahead), serving events meanwhile.
void waitUntilSteady(qint64 steadyNs)
{
    for (qint64 now = MonotonicClock::nowNs(); now < steadyNs; now = MonotonicClock::nowNs())
        QTest::qWait(int((steadyNs - now + 999999) / 1000000));
}

// First frame from `from` on whose sample of `channel` is louder than `level`, -1 when none.
qsizetype onset(NullSinks::MonitorRecorder& recorder, int channel, double level, qsizetype from = 0)
{
    const qsizetype frames = recorder.frames();
    for (qsizetype frame = from; frame < frames; ++frame) {
        if (std::fabs(recorder.sample(frame, channel)) > level)
            return frame;
    }
    return -1;
}

// A null sink of the test's own, its monitor recorded from the start, and the card `device` of
// `outputs` on it, warmed up and following a runtime clock that reads 0 at `origin`, 300 ms
// after start().
class RecordedCard
{
public:
    RecordedCard(const QString& sink, const QString& map) : recording(sink, map) { }

    // Empty when the card plays on the clock, else what failed.
    QString start()
    {
        if (!recording.problem().isEmpty())
            return recording.problem();
        device = SoundCard::deviceOfSinkName(recording.sinkName());
        if (!warmUp(outputs, device))
            return QStringLiteral("the card on %1 did not start playing").arg(recording.sinkName());
        origin = MonotonicClock::nowNs() + 300000000;
        outputs.setClock(running(origin));
        return QString();
    }

    // The record of a source on this card.
    QJsonObject source(const QString& id, const QString& mode, const QJsonArray& map) const
    {
        return QJsonObject{ { "id", id }, { "audioDevice", device }, { "audioMode", mode }, { "audioChannelMap", map } };
    }

    NullSinks::MonitorRecorder& recorder() { return recording.recorder(); }
    QJsonObject statistics() const { return deviceStatistics(outputs, device); }

    // Waits until the steady clock has passed `steadyNs`, then until 200 ms more are recorded.
    bool recordPast(qint64 steadyNs)
    {
        waitUntilSteady(steadyNs);
        const qsizetype wanted = recording.recorder().frames() + 9600;
        return QTest::qWaitFor([&] { return recording.recorder().frames() >= wanted; }, 60000);
    }

    NullSinks::SinkRecording recording;
    SoundCardOutputs outputs { SoundCard::platformSoundCards(), TestLatencyMs };
    QString device;
    qint64 origin = 0;
};

} // namespace

class SoundCardOutputsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routesSourceChannelsByNumber_data();
    void routesSourceChannelsByNumber();
    void oneStreamPerCard();
    void followsTheRuntimeClock();
    void latencyJitterIsNotFollowed();
    void recordsChangeWhileASourceSounds_data();
    void recordsChangeWhileASourceSounds();
    void audioBeforeItsRecordIsHeld();
    void withoutASoundServer();
    void channelsByNumberOnTheCard_data();
    void channelsByNumberOnTheCard();
    void sourcesSoundAtTheirRuntimeTime();
    void loopPassesJoinWithoutAGap();
    void lateAudioRewritesTheQueuedFrames();
    void cardStateAnswersWhileAHandOffIsHeldUp();
    void leadIsTheRewriteMargin_data();
    void leadIsTheRewriteMargin();
    void aSoundStartsInsideTheQueuedAudio();
    void aHeadTooLateForTheCardIsCounted();
    void queuedAudioFollowsMovesAndPauses_data();
    void queuedAudioFollowsMovesAndPauses();
    void aSourceThatPlayedOutLeavesTheQueueAlone_data();
    void aSourceThatPlayedOutLeavesTheQueueAlone();
    void aPauseSilencesTheCardWithinTheLead();
    void aPauseKeepsEveryFrameOnce_data();
    void aPauseKeepsEveryFrameOnce();
    void aSpliceHandsTheSoundOver_data();
    void aSpliceHandsTheSoundOver();
    void aCardPlacesAGosHead_data();
    void aCardPlacesAGosHead();
    void aCardAtItsOwnRateHoldsEverySeam();
    void aDriftingCardIsFollowedWithoutAJump_data();
    void aDriftingCardIsFollowedWithoutAJump();
};

void SoundCardOutputsTest::initTestCase()
{
    QVERIFY2(!NullSinks::eightChannels().isNull(), "the eight-channel null sink lumorin_null8 is missing: run through scripts/inside/test.sh");
}

void SoundCardOutputsTest::routesSourceChannelsByNumber_data()
{
    // Every record plays a buffer of "bufferChannels" channels whose channel c of source s
    // (counted in the order of the records) holds 0.1 * (s + 1) + 0.01 * c.
    QTest::addColumn<QByteArray>("sources");
    QTest::addColumn<QList<float>>("expected");

    QTest::newRow("stereo on 3 and 4") << QByteArray(R"([{"id": "a", "audioMode": "Stereo", "audioChannelMap": [3, 4], "bufferChannels": 2}])")
                                       << QList<float>{ 0, 0, 0.1f, 0.11f, 0, 0, 0, 0 };
    QTest::newRow("a silent channel") << QByteArray(R"([{"id": "a", "audioMode": "Stereo", "audioChannelMap": [0, 8], "bufferChannels": 2}])")
                                      << QList<float>{ 0, 0, 0, 0, 0, 0, 0, 0.11f };
    QTest::newRow("no map") << QByteArray(R"([{"id": "a", "audioMode": "Stereo", "bufferChannels": 2}])")
                            << QList<float>{ 0.1f, 0.11f, 0, 0, 0, 0, 0, 0 };
    QTest::newRow("mono folds first") << QByteArray(R"([{"id": "a", "audioMode": "Mono", "audioChannelMap": [5], "bufferChannels": 2}])")
                                      << QList<float>{ 0, 0, 0, 0, 0.105f, 0, 0, 0 };
    QTest::newRow("5.1 in order") << QByteArray(R"([{"id": "a", "audioMode": "5.1", "bufferChannels": 6}])")
                                  << QList<float>{ 0.1f, 0.11f, 0.12f, 0.13f, 0.14f, 0.15f, 0, 0 };
    QTest::newRow("two maps add up") << QByteArray(R"([{"id": "a", "audioMode": "Stereo", "audioChannelMap": [3, 4], "bufferChannels": 2},
                                                      {"id": "b", "audioMode": "Stereo", "audioChannelMap": [4, 1], "bufferChannels": 2}])")
                                     << QList<float>{ 0.21f, 0, 0.1f, 0.31f, 0, 0, 0, 0 };
    QTest::newRow("beyond the card") << QByteArray(R"([{"id": "a", "audioMode": "Stereo", "audioChannelMap": [3, 9], "bufferChannels": 2}])")
                                     << QList<float>{ 0, 0, 0.1f, 0, 0, 0, 0, 0 };
}

void SoundCardOutputsTest::routesSourceChannelsByNumber()
{
    QFETCH(QByteArray, sources);
    QFETCH(QList<float>, expected);

    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    const QJsonArray list = records(sources);
    outputs.setSources(list, 0.0, false);
    for (qsizetype s = 0; s < list.size(); ++s) {
        const QJsonObject record = list.at(s).toObject();
        outputs.submit(record.value("id").toString(),
                       buffer(4800, record.value("bufferChannels").toInt(),
                              [s](qsizetype, int channel) { return 0.1f * float(s + 1) + 0.01f * float(channel); }),
                       0);
    }
    QCOMPARE(cards->streams.size(), size_t(1));
    // The card opens at its full width.
    QCOMPARE(cards->streams.front()->options.channels, 0);
    const QList<float> block = cards->pull(0, 480, atMs(10));
    for (int channel = 0; channel < 8; ++channel) {
        for (int frame : { 0, 479 })
            QVERIFY2(std::fabs(at(block, frame, channel) - expected.at(channel)) < 1e-5f,
                     qPrintable(QStringLiteral("channel %1 frame %2: %3").arg(channel + 1).arg(frame).arg(at(block, frame, channel))));
    }
}

void SoundCardOutputsTest::oneStreamPerCard()
{
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    const QString eight = NullSinks::cueDevice("lumorin_null8");
    const QJsonArray list{
        QJsonObject{ { "id", "p1:a" }, { "audioDevice", "" }, { "audioChannelMap", QJsonArray{ 1, 2 } } },
        QJsonObject{ { "id", "p1:b" }, { "audioDevice", eight }, { "audioChannelMap", QJsonArray{ 2, 1 } } },
        QJsonObject{ { "id", "p2:a" }, { "audioDevice", eight }, { "audioChannelMap", QJsonArray{ 7, 8 } } },
    };
    outputs.setSources(list, 0.0, false);
    for (const QString id : { "p1:a", "p1:b", "p2:a" })
        outputs.submit(id, buffer(4800, 2, [](qsizetype, int channel) { return channel == 0 ? 0.25f : 0.5f; }), 0);
    QCOMPARE(cards->streams.size(), size_t(2));
    QCOMPARE(cards->streams.at(0)->options.sinkName, QString());
    QCOMPARE(cards->streams.at(1)->options.sinkName, QStringLiteral("lumorin_null8"));

    const QList<float> defaults = cards->pull(0, 48, atMs(1));
    const QList<float> card = cards->pull(1, 48, atMs(1));
    QCOMPARE(QList<float>(defaults.begin(), defaults.begin() + 8), (QList<float>{ 0.25f, 0.5f, 0, 0, 0, 0, 0, 0 }));
    QCOMPARE(QList<float>(card.begin(), card.begin() + 8), (QList<float>{ 0.5f, 0.25f, 0, 0, 0, 0, 0.25f, 0.5f }));

    // A card stays open (rendering silence) when its sources have gone, and opens no second stream.
    outputs.setSources(QJsonArray{ list.at(0) }, 0.0, false);
    outputs.setSources(list, 0.0, false);
    QCOMPARE(cards->streams.size(), size_t(2));
    QVERIFY(!cards->streams.at(1)->closed);
    const QJsonArray statistics = outputs.statistics();
    QCOMPARE(statistics.size(), 2);
    QCOMPARE(deviceStatistics(outputs, eight).value("state").toString(), QStringLiteral("running"));
    QCOMPARE(deviceStatistics(outputs, eight).value("channels").toInt(), 8);
}

// Blocks are rendered where the clock says they will sound: at runtime time
// (playNs - originNs) / 1e6 ms. They follow on frame by frame across small jitter, jump (and count
// a re-sync) beyond a few ms, stand still and stay silent while paused, and a new epoch drops
// everything queued for the old one.
void SoundCardOutputsTest::followsTheRuntimeClock()
{
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin, 1));
    outputs.setSources(records(R"([{"id": "a", "audioMode": "Mono", "audioChannelMap": [1]}])"), 0.0, false);
    // A ramp whose sample n holds n / 2^20, from runtime time 1000 ms on.
    const auto ramp = [](qsizetype frame, int) { return float(frame) / 1048576.0f; };
    outputs.submit("a", buffer(48000, 1, ramp), 1000);
    const auto resyncs = [&] { return deviceStatistics(outputs, "").value("resyncs").toInteger(); };
    const auto rampAt = [](qint64 frame) { return float(frame) / 1048576.0f; };

    // 10 ms before the source: the block's first 240 frames are silent, then the ramp starts.
    QList<float> block = cards->pull(0, 480, atMs(995));
    QCOMPARE(at(block, 239, 0), 0.0f);
    QCOMPARE(at(block, 240, 0), rampAt(0));
    QCOMPARE(at(block, 479, 0), rampAt(239));

    // The next pull's estimate is 2 ms off: the card's own position goes on where it stopped.
    block = cards->pull(0, 480, atMs(1007));
    QCOMPARE(at(block, 0, 0), rampAt(240));
    QCOMPARE(resyncs(), 0);

    // 100 ms off: the card jumps to the clock and counts it.
    block = cards->pull(0, 480, atMs(1105));
    QCOMPARE(at(block, 0, 0), rampAt(105 * 48));
    QCOMPARE(resyncs(), 1);

    // Paused at 1115 ms: once what the card could not take back has sounded, silence, and the
    // card does not move.
    outputs.setClock(RuntimeClockView{ Origin, false, 1115, 1 });
    for (int pull = 0; pull < 6; ++pull)
        block = cards->pull(0, 480, atMs(1115 + 10 * pull));
    QVERIFY(std::all_of(block.begin(), block.end(), [](float sample) { return sample == 0.0f; }));
    // Resumed 500 ms later: runtime 1115 ms now plays at steady 1615 ms, so 60 ms on the ramp
    // plays where it would have without the pause; a fresh start, no re-sync.
    outputs.setClock(running(Origin + 500000000, 1));
    for (int pull = 0; pull < 6; ++pull)
        block = cards->pull(0, 480, atMs(1615 + 10 * pull));
    QCOMPARE(at(block, 0, 0), rampAt(165 * 48));
    QCOMPARE(resyncs(), 1);

    // A new epoch: what was queued belongs to the old one.
    outputs.setClock(running(Origin, 2));
    block = cards->pull(0, 480, atMs(1200));
    QCOMPARE(at(block, 0, 0), 0.0f);
    QVERIFY(deviceStatistics(outputs, "").value("missingSamples").toDouble() >= 480);
    outputs.submit("a", buffer(48000, 1, ramp), 1000);
    block = cards->pull(0, 480, atMs(1210));
    QCOMPARE(at(block, 0, 0), rampAt(210 * 48));
}

// The device's latency estimate moves by a few ms from pull to pull; the card keeps rendering
// frame after frame through that, and only a lasting offset moves it, by a slew.
void SoundCardOutputsTest::latencyJitterIsNotFollowed()
{
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin, 1));
    outputs.setSources(records(R"([{"id": "a", "audioMode": "Mono", "audioChannelMap": [1]}])"), 0.0, false);
    // A ramp whose frame n holds n / 2^20, fed 100 ms at a time half a second ahead of the pulls.
    qint64 fedMs = 0;
    const auto rendered = [&](int pull, double offsetMs) {
        for (; fedMs < 100 + pull * 5 + 500; fedMs += 100) {
            outputs.submit("a", buffer(4800, 1, [fedMs](qsizetype frame, int) { return float(fedMs * 48 + frame) / 1048576.0f; }),
                           fedMs);
        }
        const QList<float> block = cards->pull(0, 240, atMs(100.0 + pull * 5.0 + offsetMs));
        return qint64(std::llround(double(at(block, 0, 0)) * 1048576.0));
    };
    const auto resyncs = [&] { return deviceStatistics(outputs, "").value("resyncs").toInteger(); };

    const qint64 start = rendered(0, 0.0);
    QCOMPARE(start, 100 * 48);
    for (int pull = 1; pull < 100; ++pull)
        QCOMPARE(rendered(pull, pull % 2 ? 8.0 : -8.0), start + pull * 240);
    QCOMPARE(resyncs(), 0);

    // The estimate steps by 10 ms for good: the card slews there, each block following on within
    // a frame, never re-synced, and plays where the clock says once the slew has arrived.
    qint64 last = start + 99 * 240;
    for (int pull = 100; pull < 2600; ++pull) {
        const qint64 next = rendered(pull, 10.0);
        QVERIFY2(std::llabs(next - (last + 240)) <= 1, qPrintable(QStringLiteral("pull %1: %2 after %3").arg(pull).arg(next).arg(last)));
        last = next;
    }
    QCOMPARE(resyncs(), 0);
    QVERIFY2(std::llabs(last - (110 * 48 + 2599 * 240)) <= 1, qPrintable(QString::number(last)));
}

void SoundCardOutputsTest::recordsChangeWhileASourceSounds_data()
{
    // Source "a" sounds on card channel 1 from queued audio; then the records change to "after"
    // (the next pass joining, an ended one leaving, the same records again, "a" going).
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("aSoundsOn");

    QTest::newRow("same records again") << QByteArray(R"([{"id": "a", "audioChannelMap": [1]}, {"id": "b", "audioChannelMap": [1]}])")
                                        << true;
    QTest::newRow("a source joins a's map") << QByteArray(R"([{"id": "a", "audioChannelMap": [1]}, {"id": "b", "audioChannelMap": [1]}])")
                                          << true;
    QTest::newRow("a source on another map joins") << QByteArray(R"([{"id": "b", "audioChannelMap": [2]}, {"id": "a", "audioChannelMap": [1]}])")
                                                 << true;
    QTest::newRow("a source leaves a's map") << QByteArray(R"([{"id": "a", "audioChannelMap": [1]}])") << true;
    QTest::newRow("a goes") << QByteArray(R"([{"id": "b", "audioChannelMap": [1]}])") << false;
    QTest::newRow("nothing left") << QByteArray("[]") << false;
}

// Records change on the GUI thread while a card plays: a source that stays keeps every buffer
// it queued (a seam between passes is never cut), a source that goes falls silent at once.
void SoundCardOutputsTest::recordsChangeWhileASourceSounds()
{
    QFETCH(QByteArray, after);
    QFETCH(bool, aSoundsOn);

    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    outputs.setSources(records(R"([{"id": "a", "audioChannelMap": [1]}, {"id": "b", "audioChannelMap": [1]}])"), 0.0, false);
    const auto ramp = [](qsizetype frame, int) { return float(frame + 1) / 1048576.0f; };
    outputs.submit("a", buffer(48000, 1, ramp), 0);
    QCOMPARE(at(cards->pull(0, 480, atMs(0)), 0, 0), ramp(0, 0));

    outputs.setSources(records(after), 0.0, false);
    const QList<float> block = cards->pull(0, 480, atMs(10));
    QCOMPARE(at(block, 0, 0), aSoundsOn ? ramp(480, 0) : 0.0f);
    QCOMPARE(at(block, 479, 0), aSoundsOn ? ramp(959, 0) : 0.0f);
    // Mono folding follows the records that hold now: "a" back as a mono source folds again.
    outputs.setSources(records(R"([{"id": "a", "audioMode": "Mono", "audioChannelMap": [2]}])"), 0.0, false);
    outputs.submit("a", buffer(480, 2, [](qsizetype, int channel) { return channel ? 0.5f : 0.25f; }), 20);
    QCOMPARE(at(cards->pull(0, 480, atMs(20)), 0, 1), 0.375f);
}

void SoundCardOutputsTest::audioBeforeItsRecordIsHeld()
{
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin, 1));
    outputs.submit("early", buffer(4800, 2, [](qsizetype, int) { return 0.5f; }), 0);
    outputs.submit("stale", buffer(4800, 2, [](qsizetype, int) { return 0.5f; }), 0);
    outputs.setClock(running(Origin, 2));
    outputs.submit("early", buffer(4800, 2, [](qsizetype, int) { return 0.25f; }), 0);
    outputs.setSources(records(R"([{"id": "early", "audioChannelMap": [2, 0]}, {"id": "stale", "audioChannelMap": [3, 0]}])"), 0.0, false);
    const QList<float> block = cards->pull(0, 48, atMs(1));
    QCOMPARE(at(block, 0, 1), 0.25f);
    // Held audio of the old epoch went with it.
    QCOMPARE(at(block, 0, 2), 0.0f);

    // The holding is bounded: the oldest buffers go first, counted.
    for (int i = 0; i < 300; ++i)
        outputs.submit("unknown", buffer(48, 1, [](qsizetype, int) { return 0.1f; }), i);
    QCOMPARE(outputs.statistics().at(0).toObject().value("heldDroppedBuffers").toInteger(), 300 - 256);
}

void SoundCardOutputsTest::withoutASoundServer()
{
    const QString reason = QStringLiteral("no server here");
    SoundCardOutputs outputs(SoundCard::createNullSoundCards(reason));
    QCOMPARE(outputs.failure(), QString());
    QCOMPARE(outputs.state(), QJsonObject({ { "state", "none" }, { "error", "" } }));
    QCOMPARE(outputs.statistics(), QJsonArray());
    outputs.setClock(running(Origin));
    outputs.setSources(records(R"([{"id": "a", "audioDevice": "6162"}])"), 0.0, false);
    outputs.submit("a", buffer(480, 2, [](qsizetype, int) { return 0.5f; }), 0);
    QCOMPARE(outputs.failure(), reason);
    QCOMPARE(outputs.state(), QJsonObject({ { "state", "failed" }, { "error", reason } }));
    const QJsonObject statistics = deviceStatistics(outputs, "6162");
    QCOMPARE(statistics.value("state").toString(), QStringLiteral("failed"));
    QCOMPARE(statistics.value("error").toString(), reason);
    // Nothing can be rewritten: a sound waits for everything a stream would queue.
    QVERIFY(outputs.leadMs() >= SoundCardOutputs::DefaultLatencyMs);
}

void SoundCardOutputsTest::channelsByNumberOnTheCard_data()
{
    QTest::addColumn<QString>("map");
    QTest::newRow("7.1 order") << NullSinks::channelMap();
    // Front-centre and LFE, which a stream placing channels by name would send to positions
    // 2 and 5 of this card, must still come out on its channels 3 and 4.
    QTest::newRow("shuffled") << QStringLiteral("side-right,front-center,rear-left,front-left,rear-right,lfe,side-left,front-right");
}

void SoundCardOutputsTest::channelsByNumberOnTheCard()
{
    QFETCH(QString, map);
    RecordedCard card(QStringLiteral("lumorin_soundcard_%1").arg(QTest::currentDataTag()[0] == '7' ? "ordered" : "shuffled"), map);
    const QString problem = card.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    card.outputs.setSources(QJsonArray{ card.source("tone", "Stereo", { 3, 4 }) }, 0.0, false);
    card.outputs.submit("tone", tone(440.0, 0, 72000, 2), 0);

    QVERIFY(card.recordPast(card.origin + 1600000000));
    qInfo() << "statistics" << card.statistics();
    const QList<double> levels = card.recorder().levels();
    qInfo() << "monitor levels per channel" << levels;
    const QString wrong = NullSinks::onlyChannelsSound(levels, { 2, 3 });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Two sources on the clock, the second submitted while the first already plays: on the
// recording the second one's click comes exactly as long after the first's as their runtime
// times say.
void SoundCardOutputsTest::sourcesSoundAtTheirRuntimeTime()
{
    // A sink of this test's own, so that no other test's sound reaches the recording.
    RecordedCard card(QStringLiteral("lumorin_soundcard_clock"), NullSinks::channelMap());
    const QString problem = card.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const auto click = [](qsizetype frames) {
        return buffer(frames, 1, [](qsizetype frame, int) { return frame < 48 ? 0.8f : 0.0f; });
    };
    card.outputs.setSources(QJsonArray{ card.source("first", "Mono", { 1 }), card.source("second", "Mono", { 2 }) }, 0.0,
                            false);
    card.outputs.submit("first", click(4800), 500);
    // The second source is decoded while the first sounds, ahead of its time by the lead.
    waitUntilSteady(card.origin + 700000000);
    card.outputs.submit("second", click(4800), 1234);
    QVERIFY(card.recordPast(card.origin + 1500000000));

    const qsizetype first = onset(card.recorder(), 0, 0.4);
    const qsizetype second = onset(card.recorder(), 1, 0.4);
    QVERIFY(first >= 0 && second >= 0);
    const QJsonObject statistics = card.statistics();
    qInfo() << "clicks at recording frames" << first << second << "statistics" << statistics;
    // Without a re-sync between them the card renders frame by frame; a re-sync may move the
    // second by at most the re-sync tolerance.
    const qint64 slack = statistics.value("resyncs").toInteger() == 0 ? 1 : 240;
    QVERIFY2(std::llabs(qint64(second - first) - 734 * 48) <= slack, qPrintable(QString::number(second - first)));
}

// Two loop passes of one sine, the second starting on the runtime clock where the first ends
// and decoded while the first plays, sound as one unbroken sine: no gap, no overlap, no jump.
void SoundCardOutputsTest::loopPassesJoinWithoutAGap()
{
    // A sink of this test's own, so that no other test's sound reaches the recording.
    RecordedCard card(QStringLiteral("lumorin_soundcard_clock"), NullSinks::channelMap());
    const QString problem = card.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const auto pass = [&](const QString& id, qint64 startMs) {
        QJsonObject record = card.source(id, "Mono", { 6 });
        record.insert("runtimeStartMs", startMs);
        record.insert("runtimeEndMs", startMs + 1000);
        return record;
    };
    const QJsonObject first = pass("p1:main", 0);
    const QJsonObject second = pass("p2:main", 1000);
    card.outputs.setSources(QJsonArray{ first }, 0.0, false);
    // Each pass decodes a little past its end; its window cuts it.
    card.outputs.submit("p1:main", tone(441.0, 0, 50000, 1), 0);
    waitUntilSteady(card.origin + 700000000);
    card.outputs.setSources(QJsonArray{ first, second }, 0.0, false);
    card.outputs.submit("p2:main", tone(441.0, 48000, 50000, 1), 1000);
    QVERIFY(card.recordPast(card.origin + 2300000000));

    NullSinks::MonitorRecorder& recorder = card.recorder();
    const qsizetype start = onset(recorder, 5, 0.01);
    QVERIFY(start >= 0);
    // The join is judged on the 100 ms either side of it, so that a busy test machine running
    // the device dry elsewhere (an underrun, counted in the statistics) does not count as a fault
    // of the join; the overlap and the length are judged over the whole tone.
    const qsizetype join = start + 48000;
    qsizetype end = start;
    double largestStep = 0.0;
    double peak = 0.0;
    int quietRun = 0;
    int longestQuietRun = 0;
    for (qsizetype frame = start + 1; frame < recorder.frames() && frame <= start + 96000 + 200; ++frame) {
        const float sample = recorder.sample(frame, 5);
        if (std::fabs(sample) > 0.01f)
            end = frame;
        if (frame < start + 96000 - 100)
            peak = std::max(peak, double(std::fabs(sample)));
        if (std::llabs(qint64(frame - join)) > 4800)
            continue;
        quietRun = std::fabs(sample) < 0.01f ? quietRun + 1 : 0;
        longestQuietRun = std::max(longestQuietRun, quietRun);
        largestStep = std::max(largestStep, double(std::fabs(sample - recorder.sample(frame - 1, 5))));
    }
    qInfo() << "tone from" << start << "to" << end << "largest step at the join" << largestStep << "peak" << peak
            << "statistics" << card.statistics();
    // A 441 Hz sine at half scale moves at most 0.029 per frame and is near zero for a frame or two.
    QVERIFY2(largestStep < 0.05, "a jump where the passes join");
    QVERIFY2(longestQuietRun <= 3, "a gap where the passes join");
    QVERIFY2(peak < 0.52, "the passes overlap");
    // Two seconds of tone, to a few frames: the second pass neither starts late nor early.
    QVERIFY2(std::llabs(qint64(end - start) - 96000) <= 60, qPrintable(QString::number(end - start)));
}

// The runtime's tick reads the cards' lead and failure every 10 ms. A decoding thread's hand-off
// that is held up inside the cards (here in the stream's rewrite request; on a loaded machine a
// hand-off waits for a render or is preempted) must not hold those reads up with it.
void SoundCardOutputsTest::cardStateAnswersWhileAHandOffIsHeldUp()
{
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    outputs.setSources(records(R"([{"id": "late", "audioMode": "Mono", "audioChannelMap": [1]}])"), 0.0, false);
    cards->pull(0, 1440, atMs(0));
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    cards->streams.front()->duringRewrite = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    std::thread handOff([&outputs] { outputs.submit("late", buffer(480, 1, [](qsizetype, int) { return 0.25f; }), 5); });
    entered.get_future().wait();

    struct State
    {
        qint64 lead = 0;
        qint64 queued = 0;
        QString failure;
        qsizetype cards = 0;
    };
    std::future<State> reads = std::async(std::launch::async, [&outputs] {
        return State { outputs.leadMs(), outputs.queuedMs(), outputs.failure(), outputs.statistics().size() };
    });
    const bool answered = reads.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    handOff.join();
    QVERIFY2(answered, "the cards' state waited for the held-up hand-off");
    const State state = reads.get();
    QVERIFY(state.lead > 0);
    QVERIFY(state.queued >= state.lead);
    QVERIFY(state.failure.isEmpty());
    QCOMPARE(state.cards, qsizetype(1));
}

// Audio that arrives for frames the card has already written has the card render them again:
// the sound already there comes out on exactly the same frames, the new one from its first
// frame, the next block follows on, and the frames the late audio filled count as missing no
// more.
void SoundCardOutputsTest::lateAudioRewritesTheQueuedFrames()
{
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    outputs.setSources(records(R"([{"id": "playing", "audioMode": "Mono", "audioChannelMap": [1]},
                                   {"id": "late", "audioMode": "Mono", "audioChannelMap": [2], "runtimeStartMs": 15}])"),
                       0.0, false);
    const auto ramp = [](qsizetype frame, int) { return float(frame) / 1048576.0f; };
    outputs.submit("playing", buffer(48000, 1, ramp), 0);
    QList<float> written;
    for (int i = 0; i < 3; ++i)
        written += cards->pull(0, 480, atMs(10 * i));
    ManualSoundCards::Opened& stream = *cards->streams.front();
    QCOMPARE(stream.rewriteFrom, qint64(-1));
    const auto missing = [&] { return deviceStatistics(outputs, "").value("missingSamples").toInteger(); };
    QCOMPARE(missing(), 720);

    // Due at 15 ms, inside the second block; the card has written up to 30 ms.
    outputs.submit("late", buffer(4800, 1, [](qsizetype, int) { return 0.25f; }), 15);
    QCOMPARE(stream.rewriteFrom, qint64(720));
    const QList<float> again = cards->rerender(0, 720, atMs(15));
    QCOMPARE(again.size(), qsizetype(720 * 8));
    for (int frame = 0; frame < 720; ++frame) {
        QCOMPARE(at(again, frame, 0), at(written, 720 + frame, 0));
        QCOMPARE(at(again, frame, 1), 0.25f);
    }
    QCOMPARE(missing(), 0);

    // The next block follows on after the written ones.
    const QList<float> next = cards->pull(0, 480, atMs(30));
    QCOMPARE(at(next, 0, 0), ramp(1440, 0));
    QCOMPARE(at(next, 0, 1), 0.25f);

    // Audio that comes ahead of what the card has written asks for no rewrite.
    stream.rewriteFrom = -1;
    outputs.submit("late", buffer(480, 1, [](qsizetype, int) { return 0.25f; }), 115);
    QCOMPARE(stream.rewriteFrom, qint64(-1));

    // A source that leaves (stopped, or sought elsewhere) leaves the written frames too, as far
    // as the stream can still write them again; the one that stays sounds on in them.
    outputs.setSources(records(R"([{"id": "playing", "audioMode": "Mono", "audioChannelMap": [1]}])"), 0.0, false);
    QVERIFY(stream.rewriteFrom >= 0 && stream.rewriteFrom <= 1440);
    const QList<float> without = cards->rerender(0, 1440, atMs(30));
    QCOMPARE(at(without, 0, 0), ramp(1440, 0));
    QCOMPARE(at(without, 479, 0), ramp(1919, 0));
    for (int frame = 0; frame < 480; ++frame)
        QCOMPARE(at(without, frame, 1), 0.0f);
}

// A card that rewrites its queued audio needs audio only its rewrite margin (and a little for
// its thread to wake) ahead; one that cannot needs it ahead of everything it keeps queued.
void SoundCardOutputsTest::leadIsTheRewriteMargin_data()
{
    // "queued" is how far ahead a card keeps audio whether or not it rewrites: the buffer it aims
    // at, or more where the stream reports more, plus the pull margin.
    constexpr qint64 Buffer = SoundCardOutputs::DefaultLatencyMs;
    QTest::addColumn<qint64>("rewriteMarginUs");
    QTest::addColumn<qint64>("latencyUs");
    QTest::addColumn<qint64>("lead");
    QTest::addColumn<qint64>("queued");
    QTest::newRow("rewrites") << qint64(6000) << qint64(45000) << qint64(9) << Buffer + 10;
    QTest::newRow("rewrites, margin rounded up") << qint64(6100) << qint64(45000) << qint64(10) << Buffer + 10;
    QTest::newRow("rewrites, more queued") << qint64(6000) << (Buffer + 15) * 1000 << qint64(9) << Buffer + 25;
    QTest::newRow("no rewrites") << qint64(0) << qint64(10000) << Buffer + 10 << Buffer + 10;
    QTest::newRow("no rewrites, more queued") << qint64(0) << (Buffer + 15) * 1000 << Buffer + 25 << Buffer + 25;
}

void SoundCardOutputsTest::leadIsTheRewriteMargin()
{
    QFETCH(qint64, rewriteMarginUs);
    QFETCH(qint64, latencyUs);
    QFETCH(qint64, lead);
    QFETCH(qint64, queued);
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.open({ QString() });
    cards->streams.front()->status.rewriteMarginUs = rewriteMarginUs;
    cards->streams.front()->status.latencyUs = latencyUs;
    QCOMPARE(outputs.leadMs(), lead);
    QCOMPARE(outputs.queuedMs(), queued);
}

// A tone plays on the card with more audio queued ahead of the device than the lead; a second
// tone is submitted to start sooner than that queued audio reaches. On the recording the second
// starts at its runtime time with its whole head, and the first runs on sample for sample
// across the rewrite: no gap, click or doubled stretch.
void SoundCardOutputsTest::aSoundStartsInsideTheQueuedAudio()
{
    RecordedCard card(QStringLiteral("lumorin_soundcard_rewrite"), NullSinks::channelMap());
    const QString problem = card.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    SoundCardOutputs& outputs = card.outputs;
    outputs.setSources(QJsonArray{ card.source("first", "Mono", { 1 }), card.source("second", "Mono", { 2 }) }, 0.0, false);
    const auto sine = [](double frequency, qsizetype frame) {
        return float(0.5 * std::sin(2.0 * std::numbers::pi * frequency * double(frame) / 48000.0));
    };
    outputs.submit("first", tone(441.0, 0, 96000, 1), 0);

    waitUntilSteady(card.origin + 700000000);
    // The card rewrites once it has run a while; the lead then lies well inside what it queues.
    QVERIFY(QTest::qWaitFor([&] { return outputs.leadMs() < TestLatencyMs / 2; }, 10000));
    const qint64 lead = outputs.leadMs();
    // Made before the clock is read: the 10 ms spare beyond the lead is for the card, not for
    // building a second of audio here on a busy machine.
    const QAudioBuffer secondTone = tone(660.0, 0, 48000, 1);
    const qint64 secondMs = (MonotonicClock::nowNs() - card.origin) / 1000000 + lead + 10;
    outputs.submit("second", secondTone, secondMs);
    QVERIFY(card.recordPast(card.origin + 2300000000));

    NullSinks::MonitorRecorder& recorder = card.recorder();
    const QJsonObject statistics = card.statistics();
    const qsizetype first = onset(recorder, 0, 0.01) - 1;
    const qsizetype second = onset(recorder, 1, 0.01) - 1;
    qInfo() << "lead" << lead << "ms; second due at" << secondMs << "ms; tones at recording frames" << first << second
            << "statistics" << statistics;
    QVERIFY(first >= 0 && second >= 0);
    QVERIFY(statistics.value("rewrites").toInteger() >= 1);
    QCOMPARE(statistics.value("failedRewrites").toInteger(), 0);
    // At its time to a couple of ms, then sample for sample from its first frame.
    const qsizetype due = first + qsizetype(secondMs) * 48;
    QVERIFY2(std::llabs(qint64(second - due)) <= 96, qPrintable(QStringLiteral("%1 frames late").arg(second - due)));
    // The second tone sample for sample from its first frame: the first frame it breaks at, if any.
    qsizetype secondBreak = -1;
    for (qsizetype frame = 0; frame < 48000 && second + frame < recorder.frames() && secondBreak < 0; ++frame) {
        if (std::fabs(recorder.sample(second + frame, 1) - sine(660.0, frame)) >= 0.01f)
            secondBreak = frame;
    }
    // The first tone across the 100 ms either side of the second's start, where the card
    // rewrote its queued audio (judged there only, so that a busy machine running the device
    // dry elsewhere does not count as a fault of the rewrite).
    double firstError = 0.0;
    for (qsizetype frame = due - first - 4800; frame < due - first + 4800; ++frame)
        firstError = std::max(firstError, double(std::fabs(recorder.sample(first + frame, 0) - sine(441.0, frame))));
    qInfo() << "largest deviation of the first tone" << firstError << "; the second breaks at frame" << secondBreak;
    // Its head is what the card rewrote: the 100 ms from its first frame reach past all the card
    // had queued. A break later on is the device run dry on a busy machine, which the card counts.
    QVERIFY2(secondBreak < 0 || secondBreak >= 4800,
             qPrintable(QStringLiteral("the second tone lost its head or was cut at frame %1").arg(secondBreak)));
    QVERIFY2(secondBreak < 0 || statistics.value("underruns").toInteger() > 0,
             qPrintable(QStringLiteral("the second tone broke at frame %1 with no underrun counted").arg(secondBreak)));
    QVERIFY2(firstError < 0.01, "the first tone broke where the card rewrote");
}

// A sound handed over for a time the card has already played: what it could not reach is
// counted as cut, the frames from its asked start to the card's first rewritable one. A source
// that leaves has the card write again all it can, which cuts nothing.
void SoundCardOutputsTest::aHeadTooLateForTheCardIsCounted()
{
    RecordedCard card(QStringLiteral("lumorin_soundcard_cut"), NullSinks::channelMap());
    const QString problem = card.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    SoundCardOutputs& outputs = card.outputs;
    outputs.setSources(QJsonArray{ card.source("first", "Mono", { 1 }), card.source("second", "Mono", { 2 }) }, 0.0, false);
    outputs.submit("first", tone(441.0, 0, 96000, 1), 0);
    waitUntilSteady(card.origin + 700000000);
    QVERIFY(QTest::qWaitFor([&] { return outputs.leadMs() < TestLatencyMs / 2; }, 10000));
    const auto cut = [&card] { return card.statistics().value("lateRewriteFrames").toInteger(); };
    QCOMPARE(cut(), 0);

    outputs.setSources(QJsonArray{ card.source("second", "Mono", { 2 }) }, 0.0, false);
    QVERIFY(QTest::qWaitFor([&] { return card.statistics().value("rewrites").toInteger() >= 1; }, 5000));
    QCOMPARE(cut(), 0);

    const qint64 pastMs = (MonotonicClock::nowNs() - card.origin) / 1000000 - 30;
    outputs.submit("second", tone(660.0, 0, 48000, 1), pastMs);
    QVERIFY(QTest::qWaitFor([&] { return cut() > 0; }, 5000));
    qInfo() << "cut frames" << cut();
    // At least the 30 ms it came late, at most that and the card's queue (50 ms here) besides.
    QVERIFY2(cut() >= 30 * 48 && cut() <= (30 + TestLatencyMs + 50) * 48, qPrintable(QString::number(cut())));
}

void SoundCardOutputsTest::queuedAudioFollowsMovesAndPauses_data()
{
    // What happens to source "a" (mono, on card channel 1) once the card has written 30 ms of
    // it ahead; whether the written frames are written again, and what they then hold on card
    // channels 1 and 2 (a ramp: the source; 0: silence). A moved source's audio from before the
    // move is gone with its old channels; it sounds on the new ones with what it submits next.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<bool>("onFirst");
    QTest::addColumn<bool>("onSecond");
    QTest::newRow("moved to channel 2") << "move" << true << false << false;
    // What is queued up to where a pause stops the card still sounds (aPauseKeepsEveryFrameOnce
    // follows a pause frame by frame).
    QTest::newRow("paused") << "pause" << true << true << false;
    QTest::newRow("same records again") << "same" << false << true << false;
    QTest::newRow("the running clock again") << "clock" << false << true << false;
}

// Audio a card has queued ahead of the device belongs to the source where and while it sounded:
// a source moved to other channels must not sound on the old ones for a queue's length, and a
// pause writes the queue again.
void SoundCardOutputsTest::queuedAudioFollowsMovesAndPauses()
{
    QFETCH(QString, change);
    QFETCH(bool, rewritten);
    QFETCH(bool, onFirst);
    QFETCH(bool, onSecond);
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    const QByteArray onChannel1 = R"([{"id": "a", "audioMode": "Mono", "audioChannelMap": [1]}])";
    outputs.setSources(records(onChannel1), 0.0, false);
    const auto ramp = [](qsizetype frame, int) { return float(frame + 1) / 1048576.0f; };
    outputs.submit("a", buffer(48000, 1, ramp), 0);
    for (int i = 0; i < 3; ++i)
        cards->pull(0, 480, atMs(10 * i));
    ManualSoundCards::Opened& stream = *cards->streams.front();
    QCOMPARE(stream.rewriteFrom, qint64(-1));

    if (change == "move")
        outputs.setSources(records(R"([{"id": "a", "audioMode": "Mono", "audioChannelMap": [2]}])"), 0.0, false);
    else if (change == "pause")
        outputs.setClock(RuntimeClockView{ Origin, false, 10, 1 });
    else if (change == "same")
        outputs.setSources(records(onChannel1), 0.0, false);
    else
        outputs.setClock(running(Origin));

    if (!rewritten) {
        QCOMPARE(stream.rewriteFrom, qint64(-1));
        return;
    }
    QVERIFY(stream.rewriteFrom >= 0 && stream.rewriteFrom <= 480);
    const QList<float> again = cards->rerender(0, 480, atMs(10));
    for (int frame = 0; frame < 960; ++frame) {
        QCOMPARE(at(again, frame, 0), onFirst ? ramp(480 + frame, 0) : 0.0f);
        QCOMPARE(at(again, frame, 1), onSecond ? ramp(480 + frame, 0) : 0.0f);
    }
}

// A source leaving the cards has them write their queue again only when it may sound in what
// they have queued and not yet played; one that played out (a loop pass past its end) leaves
// the queue alone, since every rewrite has the sound server rewind the device, which on a busy
// machine ran it dry at every seam. The card has written 30 ms, 10 ms of it still to play.
void SoundCardOutputsTest::aSourceThatPlayedOutLeavesTheQueueAlone_data()
{
    QTest::addColumn<QByteArray>("leaving");
    QTest::addColumn<int>("audioFrames");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("audio to 10 ms, played") << QByteArray(R"({"id": "b", "audioChannelMap": [2]})") << 480 << false;
    QTest::newRow("audio to 100 ms, queued") << QByteArray(R"({"id": "b", "audioChannelMap": [2]})") << 4800 << true;
    QTest::newRow("audio to 100 ms, its window ended at 15 ms")
        << QByteArray(R"({"id": "b", "audioChannelMap": [2], "runtimeEndMs": 15})") << 4800 << false;
    QTest::newRow("audio to 100 ms, its window ends at 25 ms")
        << QByteArray(R"({"id": "b", "audioChannelMap": [2], "runtimeEndMs": 25})") << 4800 << true;
}

void SoundCardOutputsTest::aSourceThatPlayedOutLeavesTheQueueAlone()
{
    QFETCH(QByteArray, leaving);
    QFETCH(int, audioFrames);
    QFETCH(bool, rewritten);
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    const QByteArray staying = R"({"id": "a", "audioChannelMap": [1]})";
    outputs.setSources(records("[" + staying + ", " + leaving + "]"), 0.0, false);
    outputs.submit("a", buffer(4800, 1, [](qsizetype, int) { return 0.25f; }), 0);
    outputs.submit("b", buffer(audioFrames, 1, [](qsizetype, int) { return 0.25f; }), 0);
    for (int i = 0; i < 3; ++i)
        cards->pull(0, 480, atMs(10 * i));
    ManualSoundCards::Opened& stream = *cards->streams.front();
    QCOMPARE(stream.rewriteFrom, qint64(-1));

    outputs.setSources(records("[" + staying + "]"), 0.0, false);
    QCOMPARE(stream.rewriteFrom >= 0, rewritten);
}

// On a real card: a tone plays with more audio queued ahead of the device than the lead; the
// runtime pauses. The recording falls silent soon after the pause, where it used to sound on for
// all the card had queued: within the lead, the room the card's thread has to hear of the pause
// and its fade-out (together 15 ms).
void SoundCardOutputsTest::aPauseSilencesTheCardWithinTheLead()
{
    RecordedCard card(QStringLiteral("lumorin_soundcard_pause"), NullSinks::channelMap());
    const QString problem = card.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    SoundCardOutputs& outputs = card.outputs;
    outputs.setSources(QJsonArray{ card.source("tone", "Mono", { 1 }) }, 0.0, false);
    outputs.submit("tone", tone(441.0, 0, 96000, 1), 0);

    waitUntilSteady(card.origin + 700000000);
    QVERIFY(QTest::qWaitFor([&] { return outputs.leadMs() < TestLatencyMs / 2; }, 10000));
    const qint64 lead = outputs.leadMs();
    const qint64 queued = outputs.queuedMs();
    const qint64 pausedMs = (MonotonicClock::nowNs() - card.origin) / 1000000;
    outputs.setClock(RuntimeClockView{ card.origin, false, pausedMs, 1 });
    QVERIFY(card.recordPast(card.origin + (pausedMs + 500) * 1000000));

    NullSinks::MonitorRecorder& recorder = card.recorder();
    const qsizetype first = onset(recorder, 0, 0.01) - 1;
    QVERIFY(first >= 0);
    qsizetype last = first;
    for (qsizetype frame = first; frame < recorder.frames(); ++frame) {
        if (std::fabs(recorder.sample(frame, 0)) > 0.01)
            last = frame;
    }
    const double afterPauseMs = double(last - first - pausedMs * 48) / 48.0;
    qInfo() << "lead" << lead << "ms, queued" << queued << "ms; sounded" << afterPauseMs << "ms past the pause;"
            << card.statistics();
    QVERIFY(lead + 30 < queued);
    QVERIFY2(afterPauseMs < double(lead + 30), qPrintable(QStringLiteral("%1 ms past the pause").arg(afterPauseMs)));
}

namespace {

// A card played as a device does, frame by frame: stream frame n reaches the output at steady
// time Origin + n / the card's rate, the stream keeps `queuedFrames` written ahead of that, and a
// rewrite asked for renders the queued frames again from `marginFrames` ahead of the output on
// (none while the card cannot rewrite). Every frame the stream writes is kept, the last write of
// a frame replacing what was there.
class PlayedCard
{
public:
    PlayedCard(ManualSoundCards& cards, qint64 queuedFrames, qint64 marginFrames)
        : cards(cards), rate(cards.streams.front()->status.rate), queuedFrames(queuedFrames), marginFrames(marginFrames)
    {
        cards.streams.front()->status.rewriteMarginUs = marginFrames * 1000000 / rate;
        cards.streams.front()->status.latencyUs = queuedFrames * 1000000 / rate;
    }

    // The output has reached stream frame `now`: a rewrite asked for is carried out, then the
    // queue is filled up again, a block of 240 frames at a time.
    void playTo(qint64 now)
    {
        ManualSoundCards::Opened& stream = *cards.streams.front();
        if (stream.rewriteFrom >= 0 && marginFrames > 0) {
            const qint64 from = std::max(stream.rewriteFrom, now + marginFrames);
            if (from < stream.written)
                keep(from, cards.rerender(0, from, playNs(from)));
        }
        stream.rewriteFrom = -1;
        while (stream.written < now + queuedFrames) {
            const qint64 from = stream.written;
            keep(from, cards.pull(0, 240, playNs(from)));
        }
    }

    qint64 playNs(qint64 frame) const { return Origin + frame * 1000000000 / rate; }

    QList<float> written; // two channels per frame

private:
    void keep(qint64 from, const QList<float>& block)
    {
        const qsizetype frames = block.size() / 8;
        if (written.size() < (from + frames) * 2)
            written.resize((from + frames) * 2);
        for (qsizetype frame = 0; frame < frames; ++frame) {
            written[(from + frame) * 2] = block.at(frame * 8);
            written[(from + frame) * 2 + 1] = block.at(frame * 8 + 1);
        }
    }

    ManualSoundCards& cards;
    const int rate;
    const qint64 queuedFrames;
    const qint64 marginFrames;
};

} // namespace

void SoundCardOutputsTest::aPauseKeepsEveryFrameOnce_data()
{
    // The runtime clock pauses at 1 s and resumes after `pausedMs`, on a card at `rate` that keeps
    // `queuedMs` written ahead of the device and rewrites from `marginMs` ahead of it (0: cannot).
    QTest::addColumn<int>("pausedMs");
    QTest::addColumn<int>("queuedMs");
    QTest::addColumn<int>("marginMs");
    QTest::addColumn<int>("rate");
    QTest::newRow("half a second, rewriting card") << 500 << 50 << 6 << 48000;
    QTest::newRow("resumed within the sound's tail") << 10 << 50 << 6 << 48000;
    QTest::newRow("resumed within the fade-out") << 18 << 50 << 6 << 48000;
    QTest::newRow("card that cannot rewrite") << 500 << 50 << 0 << 48000;
    QTest::newRow("half a second, 44.1 kHz card") << 500 << 50 << 6 << 44100;
    QTest::newRow("resumed within the fade-out, 44.1 kHz card") << 18 << 50 << 6 << 44100;
    QTest::newRow("44.1 kHz card that cannot rewrite") << 500 << 50 << 0 << 44100;
}

// Runtime frames carry their own number: channel 1 holds half scale, channel 2 the frame's
// number scaled, so each frame the card writes tells both its gain and which frame it is. Across
// a pause and its resume, every runtime frame must be heard once in sum (in power: the squares
// of its gains add up to one), no frame's level may step by more than a fade's, and the card must
// fall silent during the pause. A card at another rate holds a card frame for every 48000 / rate
// runtime frames and no card frame lies on most of them, so there each 10 ms of runtime frames
// must be heard once in sum.
void SoundCardOutputsTest::aPauseKeepsEveryFrameOnce()
{
    QFETCH(int, pausedMs);
    QFETCH(int, queuedMs);
    QFETCH(int, marginMs);
    QFETCH(int, rate);
    auto cards = std::make_shared<ManualSoundCards>(8, rate);
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    outputs.setSources(records(R"([{"id": "a", "audioChannelMap": [1, 2]}])"), 0.0, false);
    constexpr float Scale = 1.0f / 262144.0f;
    outputs.submit("a", buffer(96000, 2, [](qsizetype frame, int channel) { return channel ? float(frame + 1) * Scale : 0.5f; }), 0);
    const auto cardFrames = [rate](qint64 ms) { return ms * rate / 1000; };
    PlayedCard card(*cards, cardFrames(queuedMs), cardFrames(marginMs));

    // Card frames; the runtime clock runs at 48 kHz. The clock pauses and resumes as the card
    // plays the first 48-frame step at or past these.
    const qint64 pauseFrame = rate;
    // By then the card has fallen silent, whatever it could not take back.
    constexpr qint64 QuietAfterMs = 100;
    const qint64 resumeFrame = pauseFrame + cardFrames(pausedMs);
    const qint64 endFrame = resumeFrame + rate / 2;
    bool paused = false;
    bool resumed = false;
    for (qint64 now = 0; now <= endFrame; now += 48) {
        if (!paused && now >= pauseFrame) {
            outputs.setClock(RuntimeClockView { Origin, false, 1000, 1 });
            paused = true;
        }
        if (!resumed && now >= resumeFrame) {
            outputs.setClock(running(Origin + qint64(pausedMs) * 1000000));
            resumed = true;
        }
        card.playTo(now);
    }

    // Gain and runtime frame of every stream frame up to the end, each card frame standing for
    // 48000 / rate runtime frames. The sound's own hard start at runtime frame 0 is left out: a
    // card at another rate rings there, as it must at any edge not faded.
    const double share = 48000.0 / double(rate);
    const qint64 head = cardFrames(10);
    std::vector<double> heard(size_t(std::ceil(double(endFrame) * share)), 0.0);
    double largestStep = 0.0;
    qint64 silentDuringPause = 0;
    for (qint64 frame = 0; frame < endFrame; ++frame) {
        const double gain = double(card.written.at(frame * 2)) / 0.5;
        if (frame > head)
            largestStep = std::max(largestStep, std::fabs(gain - double(card.written.at((frame - 1) * 2)) / 0.5));
        if (frame >= pauseFrame + cardFrames(QuietAfterMs) && frame < resumeFrame)
            silentDuringPause += gain == 0.0 ? 1 : 0;
        if (gain <= 1e-6)
            continue;
        const qint64 runtimeFrame = std::llround(double(card.written.at(frame * 2 + 1)) / gain / double(Scale)) - 1;
        QVERIFY2(runtimeFrame >= 0 && runtimeFrame < qint64(heard.size()), qPrintable(QString::number(runtimeFrame)));
        heard[size_t(runtimeFrame)] += gain * gain * share;
    }
    // Every runtime frame from past the head to what the end of the take reaches is heard once.
    const qint64 window = rate == 48000 ? 1 : 480;
    const double tolerance = rate == 48000 ? 1e-3 : 1e-2;
    const qint64 reached = (qint64(double(endFrame) * share) - pausedMs * 48 - queuedMs * 48) / window * window;
    int wrong = 0;
    qint64 firstWrong = -1;
    double firstHeard = 0.0;
    for (qint64 from = 480; from < reached; from += window) {
        const double sum = std::accumulate(heard.begin() + from, heard.begin() + from + window, 0.0) / double(window);
        if (std::fabs(sum - 1.0) > tolerance && !wrong++) {
            firstWrong = from;
            firstHeard = sum;
        }
    }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 stretches of %2 runtime frames not heard once, the first from %3 (%4 ms after the pause): %5")
                                        .arg(wrong).arg(window).arg(firstWrong).arg(double(firstWrong - 48000) / 48.0).arg(firstHeard)));
    // The level fades at both edges: a hard edge steps by the whole level in one frame.
    QVERIFY2(largestStep <= 0.01, qPrintable(QStringLiteral("the level steps by %1 of full scale").arg(largestStep)));
    QCOMPARE(silentDuringPause, std::max<qint64>(0, resumeFrame - pauseFrame - cardFrames(QuietAfterMs)));
}

void SoundCardOutputsTest::aSpliceHandsTheSoundOver_data()
{
    // Pass "old" sounds on card channel 1 and pass "new" on channel 2, both a steady half scale
    // queued for a second; at 200 ms "new" takes over. `writtenMs`: how far the card has written
    // when the splice comes; `fadeIn`: both sources are in a runtime fade-in from 150 to 350 ms,
    // as the incoming pass of a loop crossfade and its old position are.
    QTest::addColumn<int>("writtenMs");
    QTest::addColumn<bool>("fadeIn");
    QTest::newRow("ahead of the card") << 100 << false;
    QTest::newRow("inside what the card has written") << 300 << false;
    QTest::newRow("inside a runtime fade-in") << 100 << true;
}

// Where a seek moves a pass's sound, its old position hands over to its new one: the old sounds
// until the splice and fades out as the new fades in, their gains adding up to one, so the level
// holds (and follows a fade under way); nothing of the new sounds before the splice, nothing of the old
// after it, and frames the card had already written are written again.
void SoundCardOutputsTest::aSpliceHandsTheSoundOver()
{
    QFETCH(int, writtenMs);
    QFETCH(bool, fadeIn);
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    QJsonArray list;
    for (const auto& [id, channel] : { std::pair { "old:a", 1 }, std::pair { "new:a", 2 } }) {
        QJsonObject record { { "id", id }, { "audioMode", "Mono" }, { "audioChannelMap", QJsonArray { channel } } };
        if (fadeIn) {
            record.insert("runtimeStartMs", 150);
            record.insert("runtimeFadeInMs", 200);
        }
        list.append(record);
    }
    outputs.setSources(list, 0.0, false);
    const QAudioBuffer steady = buffer(48000, 1, [](qsizetype, int) { return 0.5f; });
    outputs.submit("old:a", steady, 0);
    QList<float> written;
    while (written.size() < qsizetype(writtenMs) * 48 * 8)
        written += cards->pull(0, 480, atMs(double(written.size()) / 8.0 / 48.0));

    // The new position's first audio comes with the splice, as a decoder lands: a little before
    // where the seek went.
    cards->streams.front()->rewriteFrom = -1;
    outputs.splice({ QStringLiteral("old") }, QStringLiteral("new"), 200);
    outputs.submit("new:a", steady, 180);
    const qint64 rewriteFrom = cards->streams.front()->rewriteFrom;
    if (writtenMs > 200) {
        QVERIFY2(rewriteFrom >= 0 && rewriteFrom <= 200 * 48, qPrintable(QString::number(rewriteFrom)));
        written.resize(rewriteFrom * 8);
        written += cards->rerender(0, rewriteFrom, atMs(double(rewriteFrom) / 48.0));
    } else {
        QCOMPARE(rewriteFrom, qint64(-1));
    }
    while (written.size() < 400 * 48 * 8)
        written += cards->pull(0, 480, atMs(double(written.size()) / 8.0 / 48.0));

    const auto level = [&](qint64 frame) {
        const double ms = double(frame) / 48.0;
        if (!fadeIn)
            return 0.5;
        return ms < 150 ? 0.0 : 0.5 * std::sin(std::min(1.0, (ms - 150) / 200) * std::numbers::pi / 2);
    };
    double worst = 0;
    for (qint64 frame = 0; frame < 400 * 48; ++frame) {
        const double old = at(written, int(frame), 0);
        const double taking = at(written, int(frame), 1);
        worst = std::max(worst, std::fabs(old + taking - level(frame)));
        if (frame < 200 * 48)
            QVERIFY2(taking == 0.0, qPrintable(QStringLiteral("the new position sounds at %1 ms").arg(double(frame) / 48.0)));
        if (frame >= 210 * 48)
            QVERIFY2(old == 0.0, qPrintable(QStringLiteral("the old position sounds at %1 ms").arg(double(frame) / 48.0)));
    }
    QVERIFY2(worst < 1e-3, qPrintable(QStringLiteral("the level is off by %1 across the splice").arg(worst)));
}

void SoundCardOutputsTest::aCardPlacesAGosHead_data()
{
    // A GO's pass "go" is handed over with its head at 150 ms, the card having written 100 ms;
    // the card's rewrite for it begins at 60 ms. `floorMs`: the earliest the pass may sound;
    // `seekMs`: a seek right after the GO splices the pass out there (0: none).
    QTest::addColumn<int>("floorMs");
    QTest::addColumn<int>("seekMs");
    QTest::addColumn<int>("headMs");
    QTest::newRow("at the rewrite's first frame") << 0 << 0 << 60;
    QTest::newRow("no earlier than its floor") << 120 << 0 << 120;
    QTest::newRow("a seek fades out before the head") << 0 << 58 << -1;
    QTest::newRow("a seek fades out after the head") << 0 << 80 << 60;
}

// A card places the head of a GO's pass itself, where its rewrite begins, and the runtime moves
// the pass's anchor by as much: the pass's sound begins there from its first frame, and audio
// the runtime hands over after the move, at the moved anchor, joins on sample for sample. A seek
// whose fade begins before the placed head cuts the head at its first frame instead of letting
// it come in part way down the fade; one later than the head fades the pass out as any other.
void SoundCardOutputsTest::aCardPlacesAGosHead()
{
    QFETCH(int, floorMs);
    QFETCH(int, seekMs);
    QFETCH(int, headMs);
    auto cards = std::make_shared<ManualSoundCards>();
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    outputs.open({ QString() });
    cards->streams.front()->status.rewriteMarginUs = 6000;
    QList<float> written;
    while (written.size() < 100 * 48 * 8)
        written += cards->pull(0, 480, atMs(double(written.size()) / 8.0 / 48.0));

    // A rising ramp, so that every sample tells which frame of the sound it is.
    const auto ramp = [](qsizetype frame) { return float(frame + 1) / 100000.0f; };
    const auto record = [](qint64 anchorMs) {
        return QJsonObject { { "id", "go:a" }, { "audioMode", "Mono" }, { "audioChannelMap", QJsonArray { 1 } }, { "offsetMs", anchorMs } };
    };
    QVERIFY(outputs.floatHead(QString(), QStringLiteral("go"), 150, floorMs));
    outputs.submit("go:a", buffer(4800, 1, [&](qsizetype frame, int) { return ramp(frame); }), 150);
    cards->streams.front()->rewriteFrom = -1;
    outputs.setSources(QJsonArray { record(150) }, 0.0, false);
    QCOMPARE(cards->streams.front()->rewriteFrom, qint64(0));
    QVERIFY(!outputs.settleHead(QStringLiteral("go"), false));
    written.resize(60 * 48 * 8);
    written += cards->rerender(0, 60 * 48, atMs(60));
    if (seekMs > 0) {
        cards->streams.front()->rewriteFrom = -1;
        outputs.splice({ QStringLiteral("go") }, QStringLiteral("sought"), seekMs);
        const qint64 rewriteFrom = cards->streams.front()->rewriteFrom;
        QVERIFY(rewriteFrom >= 0 && rewriteFrom <= seekMs * 48);
        written.resize(rewriteFrom * 8);
        written += cards->rerender(0, rewriteFrom, atMs(double(rewriteFrom) / 48.0));
    }

    const std::optional<qint64> shiftMs = outputs.settleHead(QStringLiteral("go"), false);
    QVERIFY(shiftMs);
    const qint64 anchorMs = 150 + *shiftMs;
    QCOMPARE(anchorMs, qint64(headMs < 0 ? 60 : headMs));
    outputs.setSources(QJsonArray { record(anchorMs) }, 0.0, false);
    outputs.submit("go:a", buffer(4800, 1, [&](qsizetype frame, int) { return ramp(4800 + frame); }, 100000), anchorMs);
    while (written.size() < 400 * 48 * 8)
        written += cards->pull(0, 480, atMs(double(written.size()) / 8.0 / 48.0));

    for (qint64 frame = 0; frame < 400 * 48; ++frame) {
        const qint64 sound = frame - anchorMs * 48;
        const float expected = headMs < 0 || sound < 0 || sound >= 9600 || (seekMs > 0 && frame >= seekMs * 48 + 240) ? 0.0f : ramp(sound);
        if (seekMs > 0 && headMs >= 0 && frame >= seekMs * 48 && frame < seekMs * 48 + 240)
            continue; // the fade of the seek
        QVERIFY2(std::fabs(at(written, int(frame), 0) - expected) < 1e-6,
                 qPrintable(QStringLiteral("at %1 ms: %2, expected %3").arg(double(frame) / 48.0).arg(at(written, int(frame), 0)).arg(expected)));
    }
}

// A card that runs at 44.1 kHz gets the 48 kHz mix in its own samples: a loop's two passes of
// one sine, the second decoded only after the card has written past their seam, come out of the
// card as one unbroken sine at its pitch, sample for sample, whether a block was rendered once
// or again by the rewrite the late pass asks for.
void SoundCardOutputsTest::aCardAtItsOwnRateHoldsEverySeam()
{
    constexpr int CardRate = 44100;
    constexpr int Block = 441; // 10 ms of the card
    constexpr double Hz = 1000.0;
    auto cards = std::make_shared<ManualSoundCards>(2, CardRate);
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    const auto pass = [](const QString& id, qint64 startMs) {
        return QJsonObject { { "id", id }, { "audioMode", "Mono" }, { "audioChannelMap", QJsonArray { 1 } },
                             { "runtimeStartMs", startMs }, { "runtimeEndMs", startMs + 1000 } };
    };
    const QJsonObject first = pass("p1:main", 0);
    const QJsonObject second = pass("p2:main", 1000);
    const auto sine = [](qsizetype from, qsizetype frames) {
        return buffer(frames, 1, [from](qsizetype frame, int) {
            return float(0.5 * std::sin(2.0 * std::numbers::pi * Hz * double(from + frame) / 48000.0));
        });
    };
    outputs.setSources(QJsonArray { first }, 0.0, false);
    // Each pass decodes a little past its end; its window cuts it.
    outputs.submit("p1:main", sine(0, 50000), 0);
    // The card's frame 0 plays at runtime time 0; it writes up to 1.1 s before the second pass comes.
    QList<float> written;
    for (int i = 0; i < 110; ++i)
        written += cards->pull(0, Block, atMs(10.0 * i));
    outputs.setSources(QJsonArray { first, second }, 0.0, false);
    outputs.submit("p2:main", sine(48000, 50000), 1000);
    ManualSoundCards::Opened& stream = *cards->streams.front();
    QCOMPARE(stream.status.rate, CardRate);
    // The rewrite reaches back a little before the seam's card frame (44 100): the frames there
    // are made of the mix on both sides of it.
    QVERIFY2(stream.rewriteFrom > 43900 && stream.rewriteFrom <= 44100, qPrintable(QString::number(stream.rewriteFrom)));
    // Rendered again from a little further back: what the second pass does not reach comes out
    // as it was written.
    constexpr qint64 Again = 40000;
    const QList<float> again = cards->rerender(0, Again, atMs(1000.0 * double(Again) / CardRate));
    for (qint64 frame = Again; frame < stream.rewriteFrom; ++frame)
        QCOMPARE(again.at((frame - Again) * 2), written.at(frame * 2));
    QList<float> card = written.mid(0, Again * 2) + again;
    for (int i = 110; i < 190; ++i)
        card += cards->pull(0, Block, atMs(10.0 * i));

    // Card frame n lies at n / 44 100 s on the runtime clock: its sample is the sine's there,
    // from the first pass's head to just before the second's end.
    double worst = 0.0;
    qint64 worstFrame = -1;
    for (qint64 frame = 100; frame < 190 * Block; ++frame) {
        const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * Hz * double(frame) / CardRate);
        const double off = std::fabs(double(card.at(frame * 2)) - expected);
        if (off > worst) {
            worst = off;
            worstFrame = frame;
        }
        QCOMPARE(card.at(frame * 2 + 1), 0.0f);
    }
    qInfo() << "largest difference from the sine" << worst << "at card frame" << worstFrame;
    QVERIFY2(worst < 0.001, qPrintable(QStringLiteral("%1 at card frame %2").arg(worst).arg(worstFrame)));
    QCOMPARE(deviceStatistics(outputs, "").value("missingSamples").toInteger(), 0);
}

void SoundCardOutputsTest::aDriftingCardIsFollowedWithoutAJump_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("ppm"); // how much faster the card's clock runs than the steady clock
    QTest::newRow("44.1 kHz card, 400 ppm fast") << 44100 << 400.0;
    QTest::newRow("44.1 kHz card, 300 ppm slow") << 44100 << -300.0;
    QTest::newRow("48 kHz card, 400 ppm fast") << 48000 << 400.0;
    QTest::newRow("48 kHz card on the steady clock") << 48000 << 0.0;
}

// A card whose clock runs off the steady clock, as the 44.1 kHz null sink's does by a few hundred
// parts per million, plays 20 s of a source: channel 1 a 1 kHz tone at half scale, channel 2 the
// runtime frame's number scaled. The card must never jump: no step of the tone steeper than 1.5
// times its own steepest, and every 10 ms of the card's frames holds 10 ms of runtime frames to
// within the slew's trim. It must end up where the clock says, and frames rendered again for a
// rewrite come out sample for sample as before. A 48 kHz card whose clock keeps time plays the
// source's samples themselves.
void SoundCardOutputsTest::aDriftingCardIsFollowedWithoutAJump()
{
    QFETCH(int, rate);
    QFETCH(double, ppm);
    constexpr double Hz = 1000.0;
    constexpr qint64 Seconds = 20;
    constexpr float Scale = 1.0f / 2097152.0f;
    auto cards = std::make_shared<ManualSoundCards>(2, rate);
    SoundCardOutputs outputs(cards);
    outputs.setClock(running(Origin));
    outputs.setSources(records(R"([{"id": "a", "audioChannelMap": [1, 2]}])"), 0.0, false);
    const auto source = [](qsizetype frame, int channel) {
        return channel ? float(frame) * Scale : float(0.5 * std::sin(2.0 * std::numbers::pi * Hz * double(frame) / 48000.0));
    };
    const auto playNs = [&](qint64 frame) { return Origin + std::llround(double(frame) * 1e9 / double(rate) / (1.0 + ppm * 1e-6)); };
    const int block = rate / 100;
    QList<float> card;
    qint64 fed = 0;
    for (qint64 frame = 0; frame < Seconds * rate; frame += block) {
        // The source is handed over 100 ms at a time, half a second ahead.
        for (; fed <= (frame + rate / 2) * 48000 / rate; fed += 4800)
            outputs.submit("a", buffer(4800, 2, [&](qsizetype at, int channel) { return source(fed + at, channel); }), fed / 48);
        card += cards->pull(0, block, playNs(frame));
        // Now and then the last 50 ms queued are rendered again.
        if (frame % (2 * rate) == 0 && frame > 0) {
            const qint64 from = frame + block - rate / 20;
            const QList<float> again = cards->rerender(0, from, playNs(from));
            QVERIFY2(again == card.mid(from * 2), qPrintable(QStringLiteral("rendered again at card frame %1: not as before").arg(from)));
        }
    }
    QCOMPARE(deviceStatistics(outputs, "").value("resyncs").toInteger(), 0);
    QCOMPARE(deviceStatistics(outputs, "").value("missingSamples").toInteger(), 0);

    const qint64 head = rate / 100;
    const qint64 frames = card.size() / 2;
    if (rate == 48000 && ppm == 0.0) {
        for (qint64 frame = head; frame < frames; ++frame)
            QCOMPARE(card.at(frame * 2), source(frame, 0));
    }
    const double ownStep = 0.5 * 2.0 * std::sin(std::numbers::pi * Hz / rate);
    double steepest = 0.0;
    qint64 steepestAt = -1;
    for (qint64 frame = head; frame < frames; ++frame) {
        const double step = std::fabs(card.at(frame * 2) - card.at((frame - 1) * 2));
        if (step > steepest) {
            steepest = step;
            steepestAt = frame;
        }
    }
    QVERIFY2(steepest <= 1.5 * ownStep, qPrintable(QStringLiteral("the tone steps by %1 at card frame %2, its own steepest step is %3").arg(steepest).arg(steepestAt).arg(ownStep)));
    // The frame numbers come through the card's filter to about half a frame.
    const double trim = 480.0 * RuntimeClockFollower::TrimPpm * 1e-6 + 2.0;
    for (qint64 frame = head; frame + block < frames; frame += block) {
        const double held = double(card.at((frame + block) * 2 + 1) - card.at(frame * 2 + 1)) / double(Scale);
        QVERIFY2(std::fabs(held - 480.0) <= trim, qPrintable(QStringLiteral("10 ms of the card from card frame %1 hold %2 runtime frames").arg(frame).arg(held)));
    }
    // The last frame plays within the slew's threshold (and the estimate's lag behind the drift)
    // of where the clock says.
    const double last = double(card.at((frames - 1) * 2 + 1)) / double(Scale);
    const double truth = double(playNs(frames - 1) - Origin) * 48.0 / 1e6;
    QVERIFY2(std::fabs(last - truth) <= double(RuntimeClockFollower::SlewFrames + 30), qPrintable(QStringLiteral("the last frame plays runtime frame %1, the clock says %2").arg(last).arg(truth)));
}

QTEST_MAIN(SoundCardOutputsTest)
#include "soundcardoutputs_test.moc"
