#include "output/localaudiorouting.h"

#include "app/i18n.h"
#include "manualsoundcards.h"
#include "nullsinks.h"
#include "output/audiorouting.h"
#include "output/floataudioformat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace {

QJsonObject record(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray sources(const QStringList& ids)
{
    QJsonArray list;
    for (const QString& id : ids)
        list.append(QJsonObject { { QStringLiteral("id"), id } });
    return list;
}

QAudioFormat floatFormat(int channels, int rate = 48000)
{
    QAudioFormat format = floatAudioFormat(channels);
    format.setSampleRate(rate);
    return format;
}

// Interleaved float frames; value(frame, channel) gives each sample. startUs places the buffer
// within its source.
template <typename Value>
QAudioBuffer buffer(qsizetype frames, int channels, qint64 startUs, Value value)
{
    QByteArray bytes(frames * channels * qsizetype(sizeof(float)), Qt::Uninitialized);
    float* samples = reinterpret_cast<float*>(bytes.data());
    for (qsizetype frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] = value(frame, channel);
    }
    return QAudioBuffer(bytes, floatFormat(channels), startUs);
}

QAudioBuffer constant(qsizetype frames, int channels, float level, qint64 startUs = 0)
{
    return buffer(frames, channels, startUs, [level](qsizetype, int) { return level; });
}

// Frames read from the routing, converted back to float whatever the device format is.
QList<float> readFrames(LocalAudioRouting& routing, const QAudioFormat& format, int frames)
{
    const int channels = format.channelCount();
    QByteArray bytes(qsizetype(frames) * format.bytesPerFrame(), '\0');
    const qint64 got = routing.read(bytes.data(), bytes.size());
    QList<float> samples;
    for (qsizetype i = 0; i < got / format.bytesPerSample(); ++i) {
        const char* at = bytes.constData() + i * format.bytesPerSample();
        if (format.sampleFormat() == QAudioFormat::Float) {
            float value;
            std::memcpy(&value, at, sizeof value);
            samples.append(value);
        } else if (format.sampleFormat() == QAudioFormat::Int32) {
            qint32 value;
            std::memcpy(&value, at, sizeof value);
            samples.append(float(value / 2147483647.0));
        } else {
            qint16 value;
            std::memcpy(&value, at, sizeof value);
            samples.append(float(value / 32767.0));
        }
    }
    Q_ASSERT(samples.size() % channels == 0);
    return samples;
}

float sampleAt(const QList<float>& samples, int channels, int frame, int channel)
{
    return samples.at(qsizetype(frame) * channels + channel);
}

const QString UnavailableOutput = QStringLiteral("Gewählter Soundkarten-Ausgang ist nicht verfügbar (48 kHz)");
const QString StartFailure = QStringLiteral("Soundkarten-Kanalrouting konnte nicht gestartet werden");

qint64 dropped(LocalAudioRouting& routing)
{
    return qint64(routing.statistics().value(QStringLiteral("droppedBuffers")).toDouble());
}

} // namespace

// Tests that call LocalAudioRouting::read directly give the routing a sound-card back end whose
// streams never pull, so the position moves by these reads alone; the others play on the test
// script's null sinks.
class LocalAudioRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unconfiguredStatistics();
    void channelMap_data();
    void channelMap();
    void missingSoundCard();
    void readRoutesSourceChannels();
    void pausedReadsKeepThePosition();
    void clockRestartsOnGenerationAndSeek();
    void sinkWaitsForAudioAfterASeek();
    void queueLimits();
    void foreignFormatsAreIgnored();
    void monitorShowsOnlyTheRoutedChannels_data();
    void monitorShowsOnlyTheRoutedChannels();
    void submitWhileStopping();

private:
    QAudioDevice eight;
    QAudioFormat eightFormat;
};

void LocalAudioRoutingTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    eight = NullSinks::eightChannels();
    QVERIFY2(!eight.isNull(), "the eight-channel null sink lumorin_null8 is missing: run through scripts/inside/test.sh");
    eightFormat = AudioRouting::format(eight, 8);
    QVERIFY(eightFormat.isValid());
}

void LocalAudioRoutingTest::unconfiguredStatistics()
{
    LocalAudioRouting routing(nullptr);
    const QJsonObject statistics = routing.statistics();
    QCOMPARE(statistics.value("sourceChannels").toInt(), 2);
    QCOMPARE(statistics.value("outputChannels").toInt(), 0);
    QCOMPARE(statistics.value("map").toArray(), QJsonArray());
    QVERIFY(!routing.active());
    // Without a sink nothing is taken, and the clock does not move.
    routing.submit("a", constant(480, 2, 0.5f), 0);
    routing.transport(0, true, 1, 0, 0.0, false, sources({ "a" }));
    QCOMPARE(dropped(routing), 0);
    QVERIFY(!routing.active());
}

void LocalAudioRoutingTest::channelMap_data()
{
    QTest::addColumn<QByteArray>("cue");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<QByteArray>("map");

    QTest::newRow("stereo on 3 and 4") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})") << QString() << 2 << QByteArray("[3,4]");
    QTest::newRow("stereo by left and right") << QByteArray(R"({"audioMode": "Stereo", "leftChannel": 7, "rightChannel": 8})") << QString() << 2 << QByteArray("[7,8]");
    QTest::newRow("a silent channel") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [0, 2]})") << QString() << 2 << QByteArray("[0,2]");
    QTest::newRow("mono") << QByteArray(R"({"audioMode": "Mono", "audioChannelMap": [5]})") << QString() << 1 << QByteArray("[5]");
    QTest::newRow("7.1") << QByteArray(R"({"audioMode": "7.1"})") << QString() << 8 << QByteArray("[1,2,3,4,5,6,7,8]");
    QTest::newRow("5.1 with a short map") << QByteArray(R"({"audioMode": "5.1", "audioChannelMap": [3, 4]})") << QString() << 6 << QByteArray("[1,2,3,4,5,6]");
    QTest::newRow("beyond the device") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [3, 9]})") << UnavailableOutput << 0 << QByteArray();
    QTest::newRow("negative") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [-1, 2]})") << UnavailableOutput << 0 << QByteArray();
    QTest::newRow("a fraction") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [1.5, 2]})") << UnavailableOutput << 0 << QByteArray();
    QTest::newRow("a text") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": ["3", 4]})") << UnavailableOutput << 0 << QByteArray();
    QTest::newRow("a null") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [null, 4]})") << UnavailableOutput << 0 << QByteArray();
}

void LocalAudioRoutingTest::channelMap()
{
    QFETCH(QByteArray, cue);
    QFETCH(QString, error);
    QFETCH(int, sourceChannels);
    QFETCH(QByteArray, map);

    LocalAudioRouting routing(nullptr);
    QString message;
    const bool configured = routing.configure(eight, record(cue), message);
    QCOMPARE(configured, error.isEmpty());
    QCOMPARE(routing.active(), configured);
    if (!configured) {
        QCOMPARE(message, I18n::ui(error));
        return;
    }
    const QJsonObject statistics = routing.statistics();
    QCOMPARE(statistics.value("sourceChannels").toInt(), sourceChannels);
    // The device runs with all its channels, whatever the cue's own count.
    QCOMPARE(statistics.value("outputChannels").toInt(), 8);
    QCOMPARE(statistics.value("map").toArray(), QJsonDocument::fromJson(map).array());
    routing.stop();
    QVERIFY(!routing.active());
}

void LocalAudioRoutingTest::missingSoundCard()
{
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY(!routing.configure(QAudioDevice(), record(R"({"audioMode": "Stereo"})"), message));
    QCOMPARE(message, I18n::ui(UnavailableOutput));
    QVERIFY(!routing.active());

    // A sound card that leaves the system after it was chosen: opening it must fail at once
    // rather than wait for a stream that never comes.
    QByteArray module;
    QVERIFY(NullSinks::pactl({ "load-module", "module-null-sink", "sink_name=lumorin_gone", "channels=8" }, &module));
    QAudioDevice gone;
    QTRY_VERIFY_WITH_TIMEOUT(!(gone = NullSinks::output("lumorin_gone")).isNull(), 30000);
    QCOMPARE(AudioRouting::format(gone, 8).isValid(), true);
    QVERIFY(NullSinks::pactl({ "unload-module", QString::fromLatin1(module) }));
    // Qt's PulseAudio back end does not always notice a removed sink; it then still lists it and
    // opening it would block inside Qt, which no caller can guard against.
    if (!QTest::qWaitFor([] { return NullSinks::output("lumorin_gone").isNull(); }, 30000))
        QSKIP("Qt still lists the removed sink");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!routing.configure(gone, record(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})"), message));
    QCOMPARE(message, I18n::ui(StartFailure));
    QVERIFY(!routing.active());
    QVERIFY(clock.elapsed() < 60000);

    // The routing stays usable on a card that is there.
    QVERIFY2(routing.configure(eight, record(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})"), message),
             qPrintable(message));
}

void LocalAudioRoutingTest::readRoutesSourceChannels()
{
    const InstalledSoundCards manual(std::make_shared<ManualSoundCards>());
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY2(routing.configure(eight, record(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})"), message),
             qPrintable(message));
    routing.submit("a", buffer(4800, 2, 0, [](qsizetype frame, int channel) {
        return channel == 0 ? float(frame) / 8192.0f : -0.25f;
    }), 0);
    routing.transport(0, true, 1, 0, 0.0, false, sources({ "a" }));

    const QList<float> first = readFrames(routing, eightFormat, 480);
    const QList<float> second = readFrames(routing, eightFormat, 480);
    QCOMPARE(first.size(), 480 * 8);
    for (int channel : { 0, 1, 4, 5, 6, 7 })
        QCOMPARE(sampleAt(first, 8, 100, channel), 0.0f);
    QVERIFY(std::abs(sampleAt(first, 8, 100, 2) - 100 / 8192.0f) < 1e-4f);
    QVERIFY(std::abs(sampleAt(first, 8, 100, 3) + 0.25f) < 1e-4f);
    // The second read goes on where the first stopped.
    QVERIFY(std::abs(sampleAt(second, 8, 0, 2) - 480 / 8192.0f) < 1e-4f);
    QCOMPARE(routing.statistics().value("renderedFrames").toInteger(), 960);
}

void LocalAudioRoutingTest::pausedReadsKeepThePosition()
{
    const InstalledSoundCards manual(std::make_shared<ManualSoundCards>());
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY(routing.configure(eight, record(R"({"audioMode": "Mono", "audioChannelMap": [1]})"), message));
    routing.submit("a", buffer(4800, 1, 0, [](qsizetype frame, int) { return float(frame) / 8192.0f; }), 0);
    routing.transport(0, true, 1, 0, 0.0, false, sources({ "a" }));
    readFrames(routing, eightFormat, 240);

    routing.transport(5, false, 1, 0, 0.0, false, sources({ "a" }));
    const QList<float> paused = readFrames(routing, eightFormat, 240);
    QCOMPARE(paused.size(), 240 * 8);
    QVERIFY(std::all_of(paused.begin(), paused.end(), [](float sample) { return sample == 0.0f; }));

    // Neither the pause nor the position of the same generation moves the routing's clock.
    routing.transport(1000, true, 1, 0, 0.0, false, sources({ "a" }));
    const QList<float> resumed = readFrames(routing, eightFormat, 240);
    QVERIFY(std::abs(sampleAt(resumed, 8, 0, 0) - 240 / 8192.0f) < 1e-4f);
    QCOMPARE(routing.statistics().value("renderedFrames").toInteger(), 480);
}

void LocalAudioRoutingTest::clockRestartsOnGenerationAndSeek()
{
    const InstalledSoundCards manual(std::make_shared<ManualSoundCards>());
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY(routing.configure(eight, record(R"({"audioMode": "Mono", "audioChannelMap": [2]})"), message));
    const auto missing = [&routing] { return routing.statistics().value("missingSamples").toDouble(); };

    // Audio queued before the first transport stays: that call only sets the clock.
    routing.submit("a", constant(48000, 1, 0.5f), 1000);
    routing.transport(1000, true, 7, 0, 0.0, false, sources({ "a" }));
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 1), 0.5f);

    // A seek: the queue belongs to the old timeline and goes; the clock moves to the new place.
    routing.transport(3000, true, 7, 1, 0.0, false, sources({ "a" }));
    const double before = missing();
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 1), 0.0f);
    QCOMPARE(missing(), before + 48);
    routing.submit("a", constant(4800, 1, 0.25f), 3001);
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 1), 0.25f);

    // A new generation with the same seek count does the same.
    routing.submit("a", constant(4800, 1, 0.75f), 3002);
    routing.transport(500, true, 8, 1, 0.0, false, sources({ "a" }));
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 1), 0.0f);
    routing.submit("a", constant(4800, 1, 0.125f), 501);
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 1), 0.125f);

    // A new configuration starts without a generation: its first transport clears nothing.
    QVERIFY(routing.configure(eight, record(R"({"audioMode": "Mono", "audioChannelMap": [2]})"), message));
    routing.submit("a", constant(4800, 1, 0.5f), 0);
    routing.transport(0, true, 8, 1, 0.0, false, sources({ "a" }));
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 1), 0.5f);
}

// After a seek the sink stops pulling until audio of the new timeline is queued, so the clock
// does not run ahead of the decoders.
void LocalAudioRoutingTest::sinkWaitsForAudioAfterASeek()
{
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY(routing.configure(eight, record(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})"), message));
    const auto rendered = [&routing] { return routing.statistics().value("renderedFrames").toInteger(); };
    routing.submit("a", constant(96000, 2, 0.25f), 0);
    routing.transport(0, true, 1, 0, 0.0, false, sources({ "a" }));
    QTRY_VERIFY_WITH_TIMEOUT(rendered() >= 4800, 60000);

    routing.transport(2000, true, 1, 1, 0.0, false, sources({ "a" }));
    const qint64 waiting = rendered();
    QTest::qWait(500);
    QCOMPARE(rendered(), waiting);
    routing.transport(2000, true, 1, 1, 0.0, false, sources({ "a" }));
    QTest::qWait(100);
    QCOMPARE(rendered(), waiting);

    routing.submit("a", constant(96000, 2, 0.25f), 2000);
    routing.transport(2000, true, 1, 1, 0.0, false, sources({ "a" }));
    QTRY_VERIFY_WITH_TIMEOUT(rendered() >= waiting + 4800, 60000);
    QCOMPARE(routing.statistics().value("missingSamples").toDouble(), 0.0);
}

void LocalAudioRoutingTest::queueLimits()
{
    const InstalledSoundCards manual(std::make_shared<ManualSoundCards>());
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY(routing.configure(eight, record(R"({"audioMode": "Stereo"})"), message));
    routing.transport(0, true, 1, 0, 0.0, false, QJsonArray());

    routing.submit("long", constant(96000, 2, 0.5f), 0);
    QCOMPARE(dropped(routing), 0);
    routing.submit("long", constant(96001, 2, 0.5f), 2000);
    QCOMPARE(dropped(routing), 1);
    routing.submit("long", constant(1, 2, 0.5f), 1000);
    QCOMPARE(dropped(routing), 1);

    for (int source = 2; source <= 32; ++source)
        routing.submit(QStringLiteral("s%1").arg(source), constant(48, 2, 0.1f), 0);
    QCOMPARE(dropped(routing), 1);
    routing.submit("s33", constant(48, 2, 0.1f), 0);
    QCOMPARE(dropped(routing), 2);
    // A source that already has a queue is still taken.
    routing.submit("s32", constant(48, 2, 0.1f), 1);
    QCOMPARE(dropped(routing), 2);

    // What was refused does not play: only the 96000-frame buffer of "long" sounds at 0.
    routing.transport(0, true, 1, 0, 0.0, false, sources({ "long", "s33" }));
    const QList<float> mixed = readFrames(routing, eightFormat, 48);
    QCOMPARE(sampleAt(mixed, 8, 0, 0), 0.5f);
}

void LocalAudioRoutingTest::foreignFormatsAreIgnored()
{
    const InstalledSoundCards manual(std::make_shared<ManualSoundCards>());
    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY(routing.configure(eight, record(R"({"audioMode": "Stereo"})"), message));
    routing.transport(0, true, 1, 0, 0.0, false, sources({ "a" }));

    QAudioFormat int16 = floatFormat(2);
    int16.setSampleFormat(QAudioFormat::Int16);
    routing.submit("a", QAudioBuffer(QByteArray(4 * 480, '\x7f'), int16), 0);
    const QByteArray floats = QByteArray(8 * 480, '\0');
    routing.submit("a", QAudioBuffer(floats, floatFormat(2, 44100)), 0);
    routing.submit("a", QAudioBuffer(), 0);
    routing.submit("a", constant(480, 2, 0.5f, -1000), 0);
    QCOMPARE(dropped(routing), 0);
    QCOMPARE(sampleAt(readFrames(routing, eightFormat, 48), 8, 0, 0), 0.0f);
}

void LocalAudioRoutingTest::monitorShowsOnlyTheRoutedChannels_data()
{
    // Each on a sink of the test's own, so that no other test's sound reaches the recording.
    QTest::addColumn<QString>("sink");
    QTest::addColumn<QString>("map");
    QTest::newRow("7.1 order") << QStringLiteral("lumorin_ordered8") << NullSinks::channelMap();
    // Card channels 3 and 4 are this sink's side-left and rear-left: a stream that placed its
    // channels by name would put front-centre and LFE on its channels 2 and 6.
    QTest::newRow("shuffled") << QStringLiteral("lumorin_shuffled8")
                              << QStringLiteral("front-left,front-center,side-left,rear-left,front-right,lfe,side-right,rear-right");
}

void LocalAudioRoutingTest::monitorShowsOnlyTheRoutedChannels()
{
    QFETCH(QString, sink);
    QFETCH(QString, map);
    NullSinks::SinkRecording recording(sink, map);
    QVERIFY2(recording.problem().isEmpty(), qPrintable(recording.problem()));
    NullSinks::MonitorRecorder& recorder = recording.recorder();
    QAudioDevice card;
    QVERIFY(QTest::qWaitFor([&] { return !(card = NullSinks::output(sink.toUtf8())).isNull(); }, 30000));

    LocalAudioRouting routing(nullptr);
    QString message;
    QVERIFY2(routing.configure(card, record(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})"), message),
             qPrintable(message));
    // A 440 Hz tone on the left, 660 Hz on the right, fed about a second ahead of the sink's
    // reads, the way a decoder runs ahead of playback.
    constexpr qsizetype Chunk = 4800;
    qint64 fed = 0;
    const auto feed = [&] {
        const qint64 rendered = routing.statistics().value("renderedFrames").toInteger();
        while (fed < rendered + 48000) {
            routing.submit("tone", buffer(Chunk, 2, fed * 1000 / 48, [fed](qsizetype frame, int channel) {
                const double t = double(fed + frame) / 48000.0;
                return float(0.5 * std::sin(2.0 * std::numbers::pi * (channel == 0 ? 440.0 : 660.0) * t));
            }), 0);
            fed += Chunk;
        }
        routing.transport(0, true, 1, 0, 0.0, false, sources({ "tone" }));
    };
    feed();
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, feed);
    feeder.start(20);

    // Two seconds of the tone at the sink, however slowly the machine runs.
    QTRY_VERIFY_WITH_TIMEOUT(routing.statistics().value("renderedFrames").toInteger() >= 96000, 60000);
    const qsizetype wanted = recorder.frames() + 48000;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.frames() >= wanted, 60000);
    feeder.stop();
    routing.stop();

    const QList<double> levels = recorder.levels();
    qInfo() << "monitor levels per channel" << levels;
    const QString wrong = NullSinks::onlyChannelsSound(levels, { 2, 3 });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Decoding threads keep submitting while the owner configures and stops the routing over and
// over: the sink that stop() deletes must never be read by a submitting thread (run this under
// ThreadSanitizer to see a race as well as a crash).
void LocalAudioRoutingTest::submitWhileStopping()
{
    LocalAudioRouting routing(nullptr);
    std::atomic<bool> running { true };
    std::atomic<int> submitted { 0 };
    const QAudioBuffer chunk = constant(480, 2, 0.25f);
    const auto decode = [&](const QString& id) {
        qint64 startMs = 0;
        while (running.load()) {
            routing.submit(id, chunk, startMs);
            startMs = (startMs + 10) % 60000;
            submitted.fetch_add(1);
        }
    };
    std::thread first(decode, QStringLiteral("a"));
    std::thread second(decode, QStringLiteral("b"));
    QString message;
    bool allConfigured = true;
    for (int round = 0; round < 25; ++round) {
        allConfigured = routing.configure(eight, record(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4]})"), message) && allConfigured;
        routing.transport(0, true, quint64(round), 0, 0.0, false, sources({ "a", "b" }));
        QCoreApplication::processEvents();
        routing.stop();
    }
    running = false;
    first.join();
    second.join();
    QVERIFY2(allConfigured, qPrintable(message));
    QVERIFY(submitted.load() > 0);
    QVERIFY(!routing.active());
}

QTEST_MAIN(LocalAudioRoutingTest)
#include "localaudiorouting_test.moc"
