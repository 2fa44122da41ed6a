#include "platform/audio/pulseconnection.h"
#include "platform/audio/soundcards.h"

#include "app/i18n.h"
#include "output/soundcardoutputs.h"
#include "platform/audio/pulsestream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

// A PulseAudio daemon of this test alone, with an eight-channel null sink "private8" at 48 kHz,
// a stereo one "private44" at 44.1 kHz, and its socket in a temporary folder. This process talks to it (and only to it) through PULSE_SERVER,
// so the test script's shared server and the other tests are never disturbed.
class PrivateServer
{
public:
    PrivateServer()
    {
        socket = folder.filePath(QStringLiteral("native"));
        qputenv("PULSE_SERVER", QByteArray("unix:") + socket.toUtf8());
    }
    ~PrivateServer() { stop(); }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH" })
            environment.insert(QString::fromLatin1(name), folder.path());
        environment.remove(QStringLiteral("PULSE_SERVER"));
        daemon.setProcessEnvironment(environment);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("pulseaudio"),
                     { QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                       QStringLiteral("--use-pid-file=no"), QStringLiteral("-n"), QStringLiteral("--log-level=error"),
                       QStringLiteral("--load=module-null-sink sink_name=private8 channels=8 rate=48000"),
                       QStringLiteral("--load=module-null-sink sink_name=private44 channels=2 rate=44100"),
                       QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket });
        if (!daemon.waitForStarted(30000))
            return false;
        return QTest::qWaitFor([] {
            QString error;
            return SoundCard::platformSoundCards()->deviceChannels(QStringLiteral("private8"), 1000, &error) == 8;
        }, 30000);
    }

    void stop()
    {
        if (daemon.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(daemon.processId()), SIGCONT);
        daemon.kill();
        daemon.waitForFinished(30000);
    }

    void freeze() { ::kill(pid_t(daemon.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(daemon.processId()), SIGCONT); }

private:
    QTemporaryDir folder;
    QString socket;
    QProcess daemon;
};

// Half-scale 440 Hz on channel 1 of whatever width, counting its frames.
struct Tone
{
    std::atomic<qint64> frames{ 0 };

    SoundCard::Render render()
    {
        return [this](float* out, int count, int channels, int, qint64, qint64) {
            std::memset(out, 0, size_t(count) * size_t(channels) * sizeof(float));
            const qint64 first = frames.fetch_add(count);
            for (int i = 0; i < count; ++i)
                out[qsizetype(i) * channels] = float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(first + i) / 48000.0));
        };
    }
};

std::unique_ptr<SoundCard::Stream> openTone(Tone& tone, const QString& sink = QStringLiteral("private8"))
{
    SoundCard::StreamOptions options;
    options.sinkName = sink;
    options.name = QStringLiteral("pulsestream test");
    options.render = tone.render();
    return SoundCard::platformSoundCards()->open(options);
}

// Root mean square of channel 1 of a second of the private sink's monitor.
double recordedLevel()
{
    QProcess parec;
    parec.start(QStringLiteral("parec"), { QStringLiteral("--device=private8.monitor"), QStringLiteral("--rate=48000"),
                                           QStringLiteral("--channels=8"), QStringLiteral("--format=float32le"),
                                           QStringLiteral("--no-remap"), QStringLiteral("--raw") });
    if (!parec.waitForStarted(30000))
        return -1.0;
    QByteArray data;
    const bool second = QTest::qWaitFor([&] {
        data += parec.readAllStandardOutput();
        return data.size() >= 48000 * 8 * qsizetype(sizeof(float));
    }, 30000);
    parec.kill();
    parec.waitForFinished(30000);
    if (!second)
        return -1.0;
    const qsizetype frames = data.size() / (8 * qsizetype(sizeof(float)));
    double sum = 0.0;
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sample = 0.0f;
        std::memcpy(&sample, data.constData() + frame * 8 * qsizetype(sizeof(float)), sizeof(float));
        sum += double(sample) * sample;
    }
    return frames > 0 ? std::sqrt(sum / double(frames)) : 0.0;
}

// A sine whose every sample is a function of its frame alone, at whatever rate the stream runs:
// a frame rendered again is the same sample.
struct PureSine
{
    static constexpr double Hz = 441.0;
    static constexpr double Amplitude = 0.5;

    SoundCard::Render render()
    {
        return [](float* out, int count, int channels, int rate, qint64 frame, qint64) {
            for (int i = 0; i < count; ++i) {
                const float value = float(Amplitude * std::sin(2.0 * std::numbers::pi * Hz * double(frame + i) / rate));
                for (int channel = 0; channel < channels; ++channel)
                    out[qsizetype(i) * channels + channel] = value;
            }
        };
    }
};

// Samples of channel 1 of a stereo sink's monitor, recorded at the sink's own rate while
// `during` runs, after a first half second that is not kept (the stream settling).
QList<float> recordStereo(const QString& sink, int rate, int seconds, const std::function<void()>& during)
{
    QProcess parec;
    parec.start(QStringLiteral("parec"), { QStringLiteral("--device=") + sink + QStringLiteral(".monitor"),
                                           QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=2"),
                                           QStringLiteral("--format=float32le"), QStringLiteral("--latency-msec=20"),
                                           QStringLiteral("--raw") });
    if (!parec.waitForStarted(30000))
        return {};
    QByteArray data;
    const qsizetype frameBytes = 2 * qsizetype(sizeof(float));
    const qsizetype settle = qsizetype(rate / 2) * frameBytes;
    const bool recorded = QTest::qWaitFor([&] {
        data += parec.readAllStandardOutput();
        if (data.size() >= settle)
            during();
        return data.size() >= settle + qsizetype(seconds) * rate * frameBytes;
    }, 60000);
    parec.kill();
    parec.waitForFinished(30000);
    QList<float> samples;
    if (!recorded)
        return samples;
    for (qsizetype at = settle; at + frameBytes <= data.size(); at += frameBytes) {
        float sample = 0.0f;
        std::memcpy(&sample, data.constData() + at, sizeof(float));
        samples.append(sample);
    }
    return samples;
}

// Where a recorded sine breaks: each sample is predicted from the two before it, which a sine
// at `hz` follows exactly; a sample that moved, went missing or came twice misses it.
int breaksInSine(const QList<float>& samples, double hz, int rate)
{
    const double twiceCos = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    int breaks = 0;
    for (qsizetype i = 2; i < samples.size(); ++i) {
        const double predicted = twiceCos * samples[i - 1] - samples[i - 2];
        if (std::fabs(samples[i] - predicted) > 0.005)
            ++breaks;
    }
    return breaks;
}

// Bursts that begin where the stream's rewrites for heads begin, as a card places a GO's head:
// each rises by Step a frame (well above a 16-bit sink's step), so the first sample of a burst on
// the card tells how many of its frames were cut (none: Step). Frames rendered again are the
// same samples.
struct HeadBursts
{
    static constexpr double Step = 0.0002;
    static constexpr int BurstFrames = 4410;

    std::mutex mutex;
    std::vector<qint64> heads;
    qint64 end = 0;
    std::atomic<bool> asked { false };
    // The last frame rendered and when it reaches the output.
    qint64 lastFrame = 0;
    qint64 lastPlayNs = 0;
    int rate = 0;

    // A burst for frames already queued, the stream's play time `aheadMs` from now on: audio
    // that comes for a queued stretch, as a playing cue's late decoded audio does. Returns its
    // first frame.
    qint64 queueBurst(int aheadMs)
    {
        std::lock_guard lock(mutex);
        const qint64 nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const qint64 frame = lastFrame + (nowNs + qint64(aheadMs) * 1000000 - lastPlayNs) * rate / 1000000000;
        heads.push_back(frame);
        return frame;
    }

    static float burst(qint64 n) { return n < 0 || n >= BurstFrames ? 0.0f : float(std::min(0.5, Step * double(n + 1))); }

    SoundCard::Render render()
    {
        return [this](float* out, int count, int channels, int frameRate, qint64 frame, qint64 playNs) {
            std::lock_guard lock(mutex);
            if (frame < end && asked.exchange(false))
                heads.push_back(frame);
            end = std::max(end, frame + count);
            lastFrame = frame;
            lastPlayNs = playNs;
            rate = frameRate;
            for (int i = 0; i < count; ++i) {
                float value = 0.0f;
                for (const qint64 head : heads)
                    value += burst(frame + i - head);
                for (int channel = 0; channel < channels; ++channel)
                    out[qsizetype(i) * channels + channel] = value;
            }
        };
    }
};

// Frames cut from the head of each burst in a recording, in the order they sound.
QList<int> cutHeads(const QList<float>& samples)
{
    constexpr int Silence = 200;
    QList<int> cuts;
    int quiet = Silence;
    for (const float sample : samples) {
        if (sample == 0.0f) {
            ++quiet;
            continue;
        }
        if (quiet >= Silence)
            cuts.append(int(std::lround(sample / HeadBursts::Step)) - 1);
        quiet = 0;
    }
    return cuts;
}

bool reaches(const SoundCard::Stream& stream, SoundCard::State state, quint64 connections = 0)
{
    return QTest::qWaitFor([&] {
        const SoundCard::StreamStatus status = stream.status();
        return status.state == state && status.connections >= connections;
    }, 60000);
}

} // namespace

class PulseStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void devicesAsTheServerReportsThem();
    void serverEndsMidStreamAndComesBack();
    void aHangingServerBlocksNoCall();
    void deviceTexts();
    void rewrittenAudioKeepsItsSamplesOnACardAtAnotherRate();
    void aCardThatRanDryKeepsMoreQueued();
    void headsKeepClearOfAServerThatTakesRewritesLate();
    void queuedAudioAskedWithAHeadIsWrittenWhole();

private:
    std::unique_ptr<PrivateServer> server;
};

void PulseStreamTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    server = std::make_unique<PrivateServer>();
    QVERIFY2(server->start(), "the private PulseAudio daemon did not start");
}

void PulseStreamTest::cleanupTestCase()
{
    server.reset();
}

void PulseStreamTest::devicesAsTheServerReportsThem()
{
    QString error;
    QCOMPARE(SoundCard::platformSoundCards()->deviceChannels(QStringLiteral("private8"), SoundCard::CallDeadlineMs * 10, &error), 8);
    QCOMPARE(SoundCard::platformSoundCards()->deviceChannels(QString(), SoundCard::CallDeadlineMs * 10, &error), 8);
    QCOMPARE(SoundCard::platformSoundCards()->deviceChannels(QStringLiteral("nowhere"), SoundCard::CallDeadlineMs * 10, &error), 0);
    QCOMPARE(error, QStringLiteral("Sound card not found: nowhere"));

    Tone tone;
    const auto stream = openTone(tone);
    QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
    const SoundCard::StreamStatus status = stream->status();
    QCOMPARE(status.channels, 8);
    QCOMPARE(status.deviceChannels, 8);
    QTRY_VERIFY_WITH_TIMEOUT(stream->status().latencyUs > 0, 30000);
    qInfo() << "latency us" << stream->status().latencyUs;

    // A device the server does not have fails with the reason and keeps trying.
    Tone nowhere;
    const auto missing = openTone(nowhere, QStringLiteral("nowhere"));
    QVERIFY(reaches(*missing, SoundCard::State::Failed));
    QCOMPARE(missing->status().error, QStringLiteral("Sound card not found: nowhere"));
    QCOMPARE(nowhere.frames.load(), 0);
}

void PulseStreamTest::serverEndsMidStreamAndComesBack()
{
    Tone tone;
    const auto stream = openTone(tone);
    SoundCardOutputs outputs;
    outputs.setSources({ QJsonObject{ { "id", "a" }, { "audioDevice", SoundCard::deviceOfSinkName(QStringLiteral("private8")) } } }, 0.0, false);
    QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
    QVERIFY(recordedLevel() > 0.2);

    server->stop();
    QVERIFY(reaches(*stream, SoundCard::State::WaitingForServer));
    // "Sound server ended; waiting for it", or after a retry "No sound server reachable".
    QVERIFY(!stream->status().error.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!outputs.failure().isEmpty(), 30000);
    const qint64 stalled = tone.frames.load();
    QTest::qWait(300);
    QCOMPARE(tone.frames.load(), stalled);

    QVERIFY(server->start());
    QVERIFY(reaches(*stream, SoundCard::State::Running, 2));
    QCOMPARE(stream->status().error, QString());
    QVERIFY2(recordedLevel() > 0.2, "no sound on the new server");
    QTRY_VERIFY_WITH_TIMEOUT(outputs.failure().isEmpty(), 30000);
}

// A server that stops answering (stopped, not gone): nothing on the caller's thread waits for
// it beyond its deadline, the stream notices the stall by itself and recovers when it answers.
void PulseStreamTest::aHangingServerBlocksNoCall()
{
    Tone tone;
    auto stream = openTone(tone);
    auto outputs = std::make_unique<SoundCardOutputs>();
    outputs->setSources({ QJsonObject{ { "id", "a" }, { "audioDevice", SoundCard::deviceOfSinkName(QStringLiteral("private8")) } } }, 0.0, false);
    QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
    Tone second;
    auto other = openTone(second);
    QVERIFY(reaches(*other, SoundCard::State::Running, 1));

    server->freeze();
    // Generous bounds: a call that waited for the server would never return at all.
    QElapsedTimer clock;
    clock.start();
    QString error;
    QCOMPARE(SoundCard::platformSoundCards()->deviceChannels(QStringLiteral("private8"), SoundCard::CallDeadlineMs, &error), 0);
    QCOMPARE(error, QStringLiteral("Sound server does not answer in time"));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    clock.restart();
    stream->status();
    outputs->statistics();
    other->close();
    outputs.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(reaches(*stream, SoundCard::State::Failed));
    QCOMPARE(stream->status().error, QStringLiteral("Sound server does not answer in time"));
    server->thaw();
    QVERIFY(reaches(*stream, SoundCard::State::Running, 2));
    QVERIFY2(recordedLevel() > 0.2, "no sound after the server answered again");
}

void PulseStreamTest::deviceTexts()
{
    QCOMPARE(SoundCard::deviceOfSinkName(QStringLiteral("lumorin_null8")), QStringLiteral("6c756d6f72696e5f6e756c6c38"));
    QCOMPARE(SoundCard::sinkNameOfDevice(QStringLiteral("6c756d6f72696e5f6e756c6c38")), QStringLiteral("lumorin_null8"));
    QCOMPARE(SoundCard::sinkNameOfDevice(QString()), QString());
}

// A card at 44.1 kHz whose queued audio is rewritten again and again, as every sound that
// starts inside the queue has it: the stream runs at the card's own rate, and the server takes
// the rewritten frames sample for sample, so the sine on the card never breaks.
void PulseStreamTest::rewrittenAudioKeepsItsSamplesOnACardAtAnotherRate()
{
    constexpr int CardRate = 44100;
    PureSine sine;
    SoundCard::StreamOptions options;
    options.sinkName = QStringLiteral("private44");
    options.name = QStringLiteral("pulsestream test");
    options.latencyMs = 40;
    options.rate = 0;
    options.render = sine.render();
    const auto stream = SoundCard::platformSoundCards()->open(options);
    QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
    QTRY_VERIFY_WITH_TIMEOUT(stream->status().rewriteMarginUs > 0, 30000);
    QCOMPARE(stream->status().rate, CardRate);

    // A loaded machine may run the card dry, which breaks the sine too: such a take is played once more.
    for (int take = 0; take < 2; ++take) {
        const quint64 underrunsBefore = stream->status().underruns;
        QElapsedTimer sinceRewrite;
        sinceRewrite.start();
        const QList<float> samples = recordStereo(options.sinkName, CardRate, 3, [&] {
            if (sinceRewrite.elapsed() < 100)
                return;
            sinceRewrite.restart();
            stream->rewrite(0);
        });
        QVERIFY(samples.size() >= 3 * CardRate);
        const SoundCard::StreamStatus status = stream->status();
        const int breaks = breaksInSine(samples, PureSine::Hz, CardRate);
        qInfo() << "take" << take << "rewrites" << status.rewrites << "underruns" << status.underruns - underrunsBefore << "breaks" << breaks;
        QVERIFY(status.rewrites > 10);
        if (status.underruns != underrunsBefore && take == 0)
            continue;
        QCOMPARE(breaks, 0);
        return;
    }
}

// A card whose render is held up now and then for longer than the show's cards keep queued, as
// a loaded machine holds up a card's thread or the sound server: the device runs dry the first
// times, and from then on the stream keeps enough queued that the same hold-ups pass unheard,
// the sine on the card unbroken.
void PulseStreamTest::aCardThatRanDryKeepsMoreQueued()
{
    constexpr int CardRate = 44100;
    constexpr auto HoldUp = std::chrono::milliseconds(50);
    constexpr auto HoldUpEvery = std::chrono::milliseconds(500);
    auto lastHoldUp = std::chrono::steady_clock::now();
    SoundCard::StreamOptions options;
    options.sinkName = QStringLiteral("private44");
    options.name = QStringLiteral("pulsestream test");
    options.latencyMs = SoundCardOutputs::DefaultLatencyMs;
    options.rate = 0;
    options.render = [&, sine = PureSine().render()](float* out, int count, int channels, int rate, qint64 frame, qint64 playNs) {
        if (std::chrono::steady_clock::now() - lastHoldUp >= HoldUpEvery) {
            std::this_thread::sleep_for(HoldUp);
            lastHoldUp = std::chrono::steady_clock::now();
        }
        sine(out, count, channels, rate, frame, playNs);
    };
    const auto stream = SoundCard::platformSoundCards()->open(options);
    QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
    QCOMPARE(stream->status().queueMs, SoundCardOutputs::DefaultLatencyMs);

    QTRY_VERIFY_WITH_TIMEOUT(stream->status().underruns > 0, 30000);
    QTest::qWait(3000);
    const quint64 underrunsBefore = stream->status().underruns;
    const QList<float> samples = recordStereo(options.sinkName, CardRate, 4, [] {});
    QVERIFY(samples.size() >= 4 * CardRate);
    const SoundCard::StreamStatus status = stream->status();
    qInfo() << "queue ms" << status.queueMs << "underruns while learning" << underrunsBefore << "while recorded"
            << status.underruns - underrunsBefore;
    QCOMPARE(status.underruns, underrunsBefore);
    QCOMPARE(breaksInSine(samples, PureSine::Hz, CardRate), 0);
    QVERIFY(status.queueMs <= SoundCard::PulseStream::LongestLatencyMs);
}

// A server that takes rewrites late, as one on a loaded machine does now and then: the server
// stands for FreezeMs right after each head is asked for, and the device plays on through that
// once it runs again. Whichever the stand catches (the stream's report asked for the head, or
// the rewrite itself), what the audience hears on the card's monitor is judged: every head
// sounds, a head cut short is counted in the card's statistics, and a head placed while the
// stream knew of a lag as long as the stand is whole.
void PulseStreamTest::headsKeepClearOfAServerThatTakesRewritesLate()
{
    constexpr int CardRate = 44100;
    constexpr int FramesPerMs = CardRate / 1000;
    constexpr int FreezeMs = 20;
    constexpr int Heads = 6;
    // The fixture's stand can overrun on a loaded machine (this thread preempted before it lets
    // the server go on): a take where a stand overran by more than StandOverrunMs is played
    // once more.
    constexpr int StandOverrunMs = 3;
    for (int take = 0; take < 3; ++take) {
        // A stream of its own each take: it learns the server's lag anew.
        HeadBursts bursts;
        SoundCard::StreamOptions options;
        options.sinkName = QStringLiteral("private44");
        options.name = QStringLiteral("pulsestream test");
        options.latencyMs = 50;
        options.rate = 0;
        options.render = bursts.render();
        const auto stream = SoundCard::platformSoundCards()->open(options);
        QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
        QTRY_VERIFY_WITH_TIMEOUT(stream->status().rewriteMarginUs > 0, 30000);
        const quint64 cutBefore = stream->status().lateRewriteFrames;
        // Per head, the server's lag the stream knew when the head was asked for.
        QList<qint64> knownLagUs;
        QElapsedTimer sinceHead;
        sinceHead.start();
        bool overran = false;
        const QList<float> samples = recordStereo(options.sinkName, CardRate, 4, [&] {
            if (knownLagUs.size() == Heads || sinceHead.elapsed() < 400)
                return;
            sinceHead.restart();
            knownLagUs.append(stream->status().rewriteLagUs);
            bursts.asked = true;
            stream->rewriteForHead();
            QElapsedTimer frozen;
            frozen.start();
            server->freeze();
            while (frozen.nsecsElapsed() < qint64(FreezeMs) * 1000000) {
            }
            server->thaw();
            overran = overran || frozen.nsecsElapsed() > qint64(FreezeMs + StandOverrunMs) * 1000000;
        });
        QCOMPARE(knownLagUs.size(), Heads);
        const QList<int> cuts = cutHeads(samples);
        const qint64 counted = qint64(stream->status().lateRewriteFrames - cutBefore);
        qInfo() << "take" << take << "cut frames per head" << cuts << "counted" << counted << "lag known per head (us)"
                << knownLagUs << (overran ? "(a stand overran)" : "");
        if (overran)
            continue;
        QCOMPARE(cuts.size(), Heads);
        // The stream counts a cut by the device's clock, which the sink's monitor shows a
        // millisecond or so kinder or harsher per head.
        const qint64 cut = std::accumulate(cuts.begin(), cuts.end(), qint64(0));
        QVERIFY2(counted >= cut - Heads * FramesPerMs,
                 qPrintable(QStringLiteral("%1 frames cut from the heads, %2 counted").arg(cut).arg(counted)));
        for (int head = 0; head < Heads; ++head) {
            if (knownLagUs.at(head) >= FreezeMs * 1000)
                QVERIFY2(cuts.at(head) == 0, qPrintable(QStringLiteral("head %1, placed knowing a lag of %2 us, lost %3 frames")
                                                            .arg(head + 1).arg(knownLagUs.at(head)).arg(cuts.at(head))));
        }
        return;
    }
    // A machine so busy that the fixture cannot hold the server for its stand in three takes
    // cannot make the late server this test needs: that says nothing of the stream.
    QSKIP("the fixture's stands of the server overran in every take: the machine is too busy to make a late server");
}

// Audio that comes for frames the card has queued, in the moment a GO's head is asked for (another
// cue plays on while the GO is fired): its rewrite joins the head's, and must still reach back
// as far as it would alone. The stream first learns a lag of the server long enough that the
// head keeps well clear of the device; audio placed between the device and that head must then
// sound whole on the card's monitor, with nothing counted as cut.
void PulseStreamTest::queuedAudioAskedWithAHeadIsWrittenWhole()
{
    constexpr int CardRate = 44100;
    constexpr int LagMs = 25;
    constexpr int AheadMs = 20;
    constexpr int Bursts = 5;
    HeadBursts bursts;
    SoundCard::StreamOptions options;
    options.sinkName = QStringLiteral("private44");
    options.name = QStringLiteral("pulsestream test");
    options.latencyMs = 50;
    options.rate = 0;
    options.render = bursts.render();
    const auto stream = SoundCard::platformSoundCards()->open(options);
    QVERIFY(reaches(*stream, SoundCard::State::Running, 1));
    QTRY_VERIFY_WITH_TIMEOUT(stream->status().rewriteMarginUs > 0, 30000);
    // A server that answered a head's report late: the stream's later heads keep that much room.
    for (int stand = 0; stand < 8 && stream->status().rewriteLagUs < (LagMs - 5) * 1000; ++stand) {
        server->freeze();
        stream->rewriteForHead();
        QThread::msleep(LagMs);
        server->thaw();
        QTest::qWait(200);
    }
    QVERIFY2(stream->status().rewriteLagUs >= (LagMs - 5) * 1000, "the stream never learnt the server's lag");
    const quint64 cutBefore = stream->status().lateRewriteFrames;
    QList<qint64> asked;
    QElapsedTimer sinceBurst;
    sinceBurst.start();
    const QList<float> samples = recordStereo(options.sinkName, CardRate, 3, [&] {
        if (asked.size() == Bursts || sinceBurst.elapsed() < 400)
            return;
        sinceBurst.restart();
        const qint64 frame = bursts.queueBurst(AheadMs);
        stream->rewriteForHead();
        stream->rewrite(frame);
        asked.append(frame);
    });
    QCOMPARE(asked.size(), Bursts);
    const QList<int> cuts = cutHeads(samples);
    const quint64 counted = stream->status().lateRewriteFrames - cutBefore;
    qInfo() << "cut frames per burst" << cuts << "counted" << counted << "lag known (us)" << stream->status().rewriteLagUs;
    QCOMPARE(cuts, QList<int>(Bursts, 0));
    QCOMPARE(counted, quint64(0));
}

QTEST_MAIN(PulseStreamTest)
#include "pulsestream_test.moc"
