/*
 * Runs one video sender for a set time and judges it by the frames it reports as sent.
 * Command-line values become a JSON configuration, which a DeckLink run completes with a mode from
 * the device probe. Pictures then come either from a timer that draws test cards or from a looping
 * media player whose frames pass through a plain compositor. An event loop drives both until the
 * time is up; after that the source is detached and the sender's statistics, with details of the
 * input, go into the report.
 */
#include "selfcheck/externalvideotest.h"

#include "app/commandline.h"
#include "measure/privatereportfile.h"
#include "output/externalvideo.h"
#include "output/floataudioformat.h"
#include "selfcheck/testcard.h"
#include "video/videocompositor.h"
#include "video/videoframeinput.h"
#include "video/videolayout.h"

#include <QAudioBufferOutput>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <optional>

namespace {

// The single source named in the transport; audio from the media player is submitted under the
// same id.
const QJsonArray MainSource{QJsonObject{{"id", "main"}}};

// The output test's report and the device inventory name the machine's devices, runtimes and
// media, and the tester reads them while the run may still be writing: owner-only, and whole or
// not at all.
bool writeReport(const QString& path, const QJsonObject& record)
{
    return PrivateReportFile::write(path, record) == PrivateReportFile::Outcome::Written;
}

int outputProbe(const CommandLine& line)
{
    return writeReport(line.value(QStringLiteral("--output-report"), QStringLiteral("output-test.json")), ExternalVideo::probe(true))
        ? 0
        : 1;
}

QJsonObject senderConfiguration(const CommandLine& line)
{
    // The channel count is kept within 1 to 8: 0 becomes 1 and 12 becomes 8. The frame rate stays
    // text, so a fractional rate passes through unchanged.
    const int channels = line.number(QStringLiteral("--audio-channels"), QStringLiteral("2"));
    return {{"kind", line.value(QStringLiteral("--kind"), QStringLiteral("NDI"))},
            {"target", line.value(QStringLiteral("--source-name"), QStringLiteral("Trevask Lumorin Test"))},
            {"width", line.number(QStringLiteral("--width"), QStringLiteral("1280"))},
            {"height", line.number(QStringLiteral("--height"), QStringLiteral("720"))},
            {"fps", line.value(QStringLiteral("--fps"), QStringLiteral("25"))},
            {"embeddedAudio", line.has(QStringLiteral("--embedded-audio"))},
            {"audioChannels", channels < 1 ? 1 : qMin(channels, 8)}};
}

// The first device's progressive 1080p25 mode goes into the configuration; else the error code.
int chooseDeckLinkMode(const QJsonObject& probe, QJsonObject& configuration)
{
    // Only the first device is looked at, even when a later one has the mode. The result is 0, 2
    // without a device or 3 without the mode, and the caller returns it as the exit code.
    const QJsonArray devices = probe.value(QStringLiteral("blackmagic")).toArray();
    if (devices.isEmpty())
        return 2;
    const QJsonObject device = devices.first().toObject();
    for (const QJsonValue& value : device.value(QStringLiteral("modes")).toArray()) {
        const QJsonObject mode = value.toObject();
        if (mode.value(QStringLiteral("width")).toInt() == 1920 && mode.value(QStringLiteral("height")).toInt() == 1080
            && mode.value(QStringLiteral("progressive")).toBool()
            && std::fabs(mode.value(QStringLiteral("fps")).toString().toDouble() - 25.0) < 0.01) {
            // The mode's own values replace the size and rate taken from the command line.
            configuration["deviceId"] = device.value(QStringLiteral("id"));
            configuration["modeId"] = mode.value(QStringLiteral("id"));
            configuration["width"] = mode.value(QStringLiteral("width"));
            configuration["height"] = mode.value(QStringLiteral("height"));
            configuration["fps"] = mode.value(QStringLiteral("fps"));
            return 0;
        }
    }
    return 3;
}

} // namespace

std::optional<QJsonObject> readOutputLayout(const CommandLine& line)
{
    QByteArray bytes = line.value(QStringLiteral("--video-layout"), QString()).toUtf8();
    const QString file = line.value(QStringLiteral("--video-layout-file"), QString());
    // The file wins even when layout text was given as well.
    if (!file.isEmpty()) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return std::nullopt;
        bytes = input.readAll();
    }
    // Empty text must be caught before parsing, since the JSON parser reports it as an error while
    // here it means no layout.
    if (bytes.isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

int testCardPeriodMs(const QString& fpsText)
{
    bool ok = false;
    const double fps = fpsText.toDouble(&ok);
    // A rate that is no rate at all paces the card at the default 25 frames per second, not at
    // a 1 ms timer that would flood the sender and the GUI thread.
    const double rate = ok && std::isfinite(fps) && fps > 0 ? fps : 25.0;
    // 25 gives 40 ms, 29.97 gives 33 ms and 60 gives 17 ms. At 5000 the quotient rounds to 0,
    // which would make the timer fire without pause, so 1 ms is the least.
    return qMax(1, int(std::lround(1000.0 / rate)));
}

int externalVideoTest(const QStringList& arguments)
{
    const CommandLine line(arguments);
    if (line.has(QStringLiteral("--output-probe")))
        return outputProbe(line);
    const QString reportPath = line.value(QStringLiteral("--output-report"), QStringLiteral("output-test.json"));
    const QJsonObject probe = ExternalVideo::probe(true);
    QJsonObject configuration = senderConfiguration(line);
    // A kind other than NDI takes the DeckLink path.
    if (configuration.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("NDI"))) {
        const int code = chooseDeckLinkMode(probe, configuration);
        if (code != 0) {
            // The reason also goes into the report, so the tester finds it there as well as in the
            // exit code.
            writeReport(reportPath, {{"error", code == 2 ? QStringLiteral("No Blackmagic output device")
                                                         : QStringLiteral("1080p25 unavailable")}});
            return code;
        }
    }
    const QString media = line.value(QStringLiteral("--media"), QString());
    // The tone stands in for sound only when there is no media file and embedded audio was asked
    // for.
    configuration["testTone"] = media.isEmpty() && configuration.value(QStringLiteral("embeddedAudio")).toBool();

    ExternalVideo sender;
    sender.configure(configuration);
    const std::optional<QJsonObject> layout = readOutputLayout(line);
    if (!layout)
        return 215;
    sender.setLayout(*layout);
    // The tone needs a running transport too, and without media no player position will ever set
    // one.
    if (configuration.value(QStringLiteral("testTone")).toBool())
        sender.setTransport(0, true, 1, 0, 0.0, false, MainSource);

    QMediaPlayer player;
    QAudioBufferOutput audioOutput(floatAudioFormat(configuration.value(QStringLiteral("audioChannels")).toInt(2)));
    player.setAudioBufferOutput(&audioOutput);
    // The decoded pictures go to the sender as they are; its worker lays them out.
    const std::unique_ptr<VideoCompositor> compositor = createVideoCompositor(VideoRole::Plain);
    // The callback holds a reference to the compositor, which is declared first and so is
    // destroyed after this input.
    VideoFrameInput input([&compositor](const QVideoFrame& frame) { compositor->acceptFrame(frame); });
    qint64 decodedFrames = 0;
    if (!media.isEmpty()) {
        player.setVideoSink(input.sink());
        player.setLoops(QMediaPlayer::Infinite);
        // Invalid frames are neither counted nor sent. The counter later decides whether the media
        // part of the run passed.
        compositor->onFrame = [&](const QVideoFrame& frame) {
            if (!frame.isValid())
                return;
            ++decodedFrames;
            sender.submit(compositor->currentImage(), 1.0, frame.startTime(), 0);
        };
        // With a direct connection the buffer is submitted on the thread that emits it, without
        // waiting for this thread's event loop. The sender is declared before the player and
        // outlives the connection.
        QObject::connect(&audioOutput, &QAudioBufferOutput::audioBufferReceived, &player,
                         [&sender](const QAudioBuffer& buffer) { sender.submitAudio(QStringLiteral("main"), buffer, 0); },
                         Qt::DirectConnection);
        // Sets the transport to playing at 0 before the player reports its first position; later
        // reports move it along.
        sender.setTransport(0, true, 1, 0, 0.0, false, MainSource);
        QObject::connect(&player, &QMediaPlayer::positionChanged, &player, [&sender](qint64 position) {
            sender.setTransport(position, true, 1, 0, 0.0, false, MainSource);
        });
        player.setSource(QUrl::fromLocalFile(media));
        player.play();
    }

    QElapsedTimer runClock;
    runClock.start();
    // The upper limit also keeps seconds * 1000 well inside an int.
    const int seconds = qBound(1, line.number(QStringLiteral("--seconds"), QStringLiteral("20")), 14460);
    QEventLoop loop;
    QTimer cardTimer;
    cardTimer.setTimerType(Qt::PreciseTimer);
    const QString kind = configuration.value(QStringLiteral("kind")).toString();
    // The card carries -1 where a media frame passes its start time.
    auto sendCard = [&] { sender.submit(drawTestCard(kind, runClock.elapsed()), 1.0, -1, 0); };
    QObject::connect(&cardTimer, &QTimer::timeout, &loop, sendCard);
    if (media.isEmpty()) {
        // The first card goes out at once, because the timer fires only after a full period.
        sendCard();
        cardTimer.start(testCardPeriodMs(configuration.value(QStringLiteral("fps")).toString()));
    }
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();

    // The source is cut off before the statistics are read, so that the decoded count and the
    // sender's figures belong to the same finished run.
    compositor->onFrame = nullptr;
    player.stop();
    QJsonObject report = sender.statistics(true);
    report["decodedFrames"] = decodedFrames;
    report["mediaError"] = media.isEmpty() ? QString() : player.errorString();
    report["inputHasAudio"] = !media.isEmpty() && player.hasAudio();
    const QMediaMetaData metaData = player.metaData();
    report["inputFps"] = metaData.value(QMediaMetaData::VideoFrameRate).toDouble();
    // An unknown resolution is reported as -1 by -1, also when there was no media.
    const QSize resolution = metaData.value(QMediaMetaData::Resolution).toSize();
    report["inputResolution"] = QJsonObject{{"width", resolution.isValid() ? resolution.width() : -1},
                                            {"height", resolution.isValid() ? resolution.height() : -1}};
    // Only the file name is recorded, not its folder.
    report["media"] = media.isEmpty() ? QString() : QFileInfo(media).fileName();
    report["config"] = configuration;
    report["videoLayout"] = VideoLayout::normalise(*layout);
    report["probe"] = probe;
    report["audioThreadPriority"] = sender.audioThreadPriority();
    report["ndiRuntimeLibrary"] = sender.ndiRuntimePath();
    report["ndiRuntimeStandIn"] = sender.ndiRuntimeIsStandIn();
    // With media, at least one picture must have been decoded and the player must be free of
    // errors.
    const bool mediaOk = media.isEmpty() || (decodedFrames > 0 && player.error() == QMediaPlayer::NoError);
    // More than 10 frames per second of run time must have been sent: over 200 in 20 seconds,
    // where a 25 fps run would send about 500.
    const bool passed = report.value(QStringLiteral("frames")).toInteger() > 10LL * seconds && mediaOk;
    // A run whose report is lost must not read as a pass: the tester judges by the report.
    if (!writeReport(reportPath, report))
        return 5;
    return passed ? 0 : 4;
}
