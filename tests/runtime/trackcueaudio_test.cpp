#include "runtimeshow.h"
#include "testmain.h"

#include "../output/nullsinks.h"
#include "output/decodedaudiorelay.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

// The audio of a cue whose one audio track plays through the track transport on the runtime
// clock: the decoded buffers the lane delivers must be continuous and at the file's level, and
// what reaches the sound card must be the same tone as the file played as a plain cue.

using namespace RuntimeShow;

namespace {

constexpr int Rate = 48000;
constexpr qint64 ToneMs = 3000;

struct Received
{
    qint64 startUs;
    qint64 frames;
    double sumSquares;
};

double sumSquares(const QAudioBuffer& buffer)
{
    const QAudioFormat format = buffer.format();
    if (format.sampleFormat() != QAudioFormat::Float)
        return 0.0;
    const float* samples = buffer.constData<float>();
    double sum = 0.0;
    for (qsizetype i = 0; i < buffer.sampleCount(); ++i)
        sum += double(samples[i]) * samples[i];
    return sum / std::max(1, format.channelCount());
}

// Silent stretches of at least `minimumFrames` inside the sounding part of a recording of
// the eight-channel sink's first channel.
struct Gaps
{
    int count = 0;
    qint64 soundingFrames = 0;
    double rmsDb = -200.0;
};

Gaps gapsIn(const QByteArray& data)
{
    const qsizetype frames = data.size() / qsizetype(8 * sizeof(float));
    auto sample = [&data](qsizetype frame) {
        float value = 0.0f;
        std::memcpy(&value, data.constData() + frame * 8 * qsizetype(sizeof(float)), sizeof(float));
        return value;
    };
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype frame = 0; frame < frames; ++frame) {
        if (std::abs(sample(frame)) > 1e-4f) {
            if (first < 0)
                first = frame;
            last = frame;
        }
    }
    Gaps gaps;
    if (first < 0)
        return gaps;
    qsizetype run = 0;
    double sum = 0.0;
    for (qsizetype frame = first; frame <= last; ++frame) {
        const float value = sample(frame);
        sum += double(value) * value;
        if (std::abs(value) <= 1e-4f) {
            ++run;
            continue;
        }
        if (run >= 96)
            ++gaps.count;
        run = 0;
    }
    gaps.soundingFrames = last - first + 1;
    gaps.rmsDb = 10.0 * std::log10(sum / double(gaps.soundingFrames));
    return gaps;
}

}

class TrackCueAudioTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void laneAudioAtTheRelayIsContinuous();
    void soundCardHearsTheTrackAsThePlainCue();

private:
    Engine& show(const QJsonObject& record);
    QList<Received> relayed(QJsonObject record);
    Gaps record(const QJsonObject& record);

    QTemporaryDir media;
    QString tone;
    std::unique_ptr<Engine> engine;
};

void TrackCueAudioTest::initTestCase()
{
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), ToneMs / 1000.0);
    QVERIFY(!tone.isEmpty());
}

void TrackCueAudioTest::cleanup()
{
    engine.reset();
    drainDeletions();
}

Engine& TrackCueAudioTest::show(const QJsonObject& record)
{
    engine = std::make_unique<Engine>();
    engine->cues.append(record);
    engine->selectedIndex = 0;
    engine->enableCueRuntime();
    return *engine;
}

// What a pass hands to the engine's relay, for an output that embeds the cue's audio.
QList<Received> TrackCueAudioTest::relayed(QJsonObject record)
{
    record.insert(QStringLiteral("outputId"), QStringLiteral("ndi"));
    Engine& e = show(record);
    e.project.insert(QStringLiteral("outputs"),
                     QJsonArray { QJsonObject { { "id", "ndi" }, { "kind", "NDI" }, { "embeddedAudio", true } } });
    QMutex mutex;
    QList<Received> received;
    DecodedAudioRelay& relay = *e.audioRelay;
    relay.set([&](const QString&, const QAudioBuffer& buffer, qint64) {
        QMutexLocker lock(&mutex);
        received.append({ buffer.startTime(), buffer.frameCount(), sumSquares(buffer) });
    });
    {
        QMutexLocker lock(&relay.mutex);
        relay.active = true;
    }
    const bool played = e.command(QStringLiteral("play"), {})
        && QTest::qWaitFor([&] { return e.runtime()->runs.empty(); }, Patience);
    relay.set({});
    QMutexLocker lock(&mutex);
    return played ? received : QList<Received>();
}

void TrackCueAudioTest::laneAudioAtTheRelayIsContinuous()
{
    Engine probe;
    const QList<Received> plain = relayed(cue(probe, tone));
    QJsonObject linked = cue(probe, tone);
    linked.insert(QStringLiteral("mediaTracks"), QJsonArray { track("audio", tone) });
    const QList<Received> tracked = relayed(linked);
    QVERIFY(!plain.isEmpty() && !tracked.isEmpty());

    // From the in point to the end, each buffer where the one before ended: nothing twice,
    // nothing left out, whatever priming and the start of the clock did to the players.
    qint64 frames = 0;
    double sum = 0.0;
    QCOMPARE(tracked.first().startUs, 0);
    for (qsizetype i = 0; i < tracked.size(); ++i) {
        frames += tracked.at(i).frames;
        sum += tracked.at(i).sumSquares;
        if (i == 0)
            continue;
        const qint64 expectedUs = tracked.at(i - 1).startUs + tracked.at(i - 1).frames * 1000000 / Rate;
        QVERIFY2(std::abs(tracked.at(i).startUs - expectedUs) <= 1000,
                 qPrintable(QStringLiteral("buffer %1 starts at %2 us, expected %3 us").arg(i).arg(tracked.at(i).startUs).arg(expectedUs)));
    }
    QVERIFY2(std::abs(frames - ToneMs * Rate / 1000) <= Rate / 50, qPrintable(QString::number(frames)));

    // At the file's own level: the same as the plain cue delivers.
    qint64 plainFrames = 0;
    double plainSum = 0.0;
    for (const Received& buffer : plain) {
        plainFrames += buffer.frames;
        plainSum += buffer.sumSquares;
    }
    const double levelDb = 10.0 * std::log10(sum / double(frames));
    const double plainDb = 10.0 * std::log10(plainSum / double(plainFrames));
    QVERIFY2(levelDb > -40.0 && std::abs(levelDb - plainDb) < 0.2, qPrintable(QStringLiteral("%1 dB against %2 dB").arg(levelDb).arg(plainDb)));
}

Gaps TrackCueAudioTest::record(const QJsonObject& record)
{
    Engine& e = show(record);
    NullSinks::MonitorRecorder recorder;
    if (!recorder.start())
        return {};
    QTest::qWait(300);
    if (e.command(QStringLiteral("play"), {}) && QTest::qWaitFor([&] { return e.runtime()->runs.empty(); }, Patience))
        QTest::qWait(300);
    return gapsIn(recorder.recorded());
}

// The sound card's monitor hears the track cue as it hears the file played as a plain cue: no
// stretch of silence inside the tone, at the same level.
void TrackCueAudioTest::soundCardHearsTheTrackAsThePlainCue()
{
    const QString device = NullSinks::cueDevice("lumorin_null8");
    Engine probe;
    const Gaps plain = record(cue(probe, tone, { { "audioDevice", device } }));
    QJsonObject linked = cue(probe, tone, { { "audioDevice", device } });
    linked.insert(QStringLiteral("mediaTracks"), QJsonArray { track("audio", tone) });
    const Gaps tracked = record(linked);
    const QByteArray heard = QStringLiteral("plain: %1 gaps, %2 frames, %3 dB; track: %4 gaps, %5 frames, %6 dB")
                                 .arg(plain.count).arg(plain.soundingFrames).arg(plain.rmsDb)
                                 .arg(tracked.count).arg(tracked.soundingFrames).arg(tracked.rmsDb).toUtf8();
    QVERIFY2(plain.soundingFrames > Rate && tracked.soundingFrames > Rate, heard.constData());
    // A track whose stream is rebuilt on every tick had a gap every 10 ms, 70 and more in the tone.
    QVERIFY2(plain.count == 0 && tracked.count == 0, heard.constData());
    QVERIFY2(std::abs(tracked.rmsDb - plain.rmsDb) < 1.0, heard.constData());
}

LUMORIN_TEST_MAIN(TrackCueAudioTest)
#include "trackcueaudio_test.moc"
