#include "platform/audio/pulseconnection.h"
#include "platform/audio/soundcards.h"

#include "app/i18n.h"
#include "output/soundcardoutputs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include <signal.h>

namespace {

// A PulseAudio daemon of this test alone, with one eight-channel null sink "private8" and its
// socket in a temporary folder. This process talks to it (and only to it) through PULSE_SERVER,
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
        return [this](float* out, int count, int channels, qint64, qint64) {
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

QTEST_MAIN(PulseStreamTest)
#include "pulsestream_test.moc"
