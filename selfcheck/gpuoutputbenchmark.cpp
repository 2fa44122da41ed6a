/*
 * Measures the GPU output path for a set time, from either a drawn test card or a real medium. The
 * card goes straight to an output compositor, whose finished pictures are handed to a sender. The
 * medium instead runs as a looping cue in an engine, whose change signals keep the output routes
 * up to date and whose audio reaches them through a relay. Both sources share the run clock and
 * the event loop, and both are torn down before the report is completed, so that teardown can be
 * timed. The verdict rests on the number of frames sent.
 */
#include "selfcheck/gpuoutputbenchmark.h"

#include "app/commandline.h"
#include "engine/engine.h"
#include "measure/privatereportfile.h"
#include "output/audiorouting.h"
#include "output/decodedaudiorelay.h"
#include "output/externalvideo.h"
#include "runtime/runtimeoutputs.h"
#include "selfcheck/externalvideotest.h"
#include "selfcheck/testcard.h"
#include "video/videocompositor.h"
#include "video/videoframeinput.h"
#include "video/videolayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QFileInfo>
#include <QMediaMetaData>
#include <QMutexLocker>
#include <QTimer>
#include <QVideoFrame>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// The output as a show would store it. Its id has to match the default output and the route name
// used by MediaSource, or the cue would not lead to this output.
QJsonObject outputRecord(const CommandLine& line)
{
    const int channels = line.number(QStringLiteral("--audio-channels"), QStringLiteral("2"));
    return { { "id", "benchmark" },
             { "name", "Benchmark" },
             { "kind", line.value(QStringLiteral("--kind"), QStringLiteral("NDI")) },
             { "target", line.value(QStringLiteral("--source-name"), QStringLiteral("Trevask Lumorin Test")) },
             { "width", line.number(QStringLiteral("--width"), QStringLiteral("1280")) },
             { "height", line.number(QStringLiteral("--height"), QStringLiteral("720")) },
             { "fps", line.value(QStringLiteral("--fps"), QStringLiteral("25")) },
             { "embeddedAudio", line.has(QStringLiteral("--embedded-audio")) },
             { "localAudioMirror", false },
             { "audioChannels", channels < 1 ? 1 : qMin(channels, 8) },
             { "precomposed", true },
             { "pixelFormat", line.has(QStringLiteral("--rgba-output")) ? "rgba" : "auto" } };
}

// The first device mode of 1920 x 1080 progressive at 25 frames per second, written into the
// record; false without one.
bool chooseBlackmagicMode(const QJsonObject& probe, QJsonObject& record)
{
    // Goes through the devices in order until one offers the mode, so a first device without it
    // does not end the search.
    for (const QJsonValue& deviceValue : probe.value(QStringLiteral("blackmagic")).toArray()) {
        const QJsonObject device = deviceValue.toObject();
        for (const QJsonValue& modeValue : device.value(QStringLiteral("modes")).toArray()) {
            const QJsonObject mode = modeValue.toObject();
            // The rate may be stored as text or as a number; going through a variant reads both. A
            // missing rate reads as 0 and is passed over.
            if (mode.value(QStringLiteral("width")).toInt() != 1920 || mode.value(QStringLiteral("height")).toInt() != 1080
                || !mode.value(QStringLiteral("progressive")).toBool()
                || std::fabs(mode.value(QStringLiteral("fps")).toVariant().toString().toDouble() - 25.0) >= 0.01)
                continue;
            record["deviceId"] = device.value(QStringLiteral("id"));
            record["modeId"] = mode.value(QStringLiteral("id"));
            record["width"] = 1920;
            record["height"] = 1080;
            record["fps"] = mode.value(QStringLiteral("fps"));
            return true;
        }
    }
    return false;
}

// The test card composed on the GPU and handed to the sender as the renderer delivers it.
struct PatternSource
{
    // Declared before the compositor, so it is destroyed after it: the compositor's callback
    // submits to this sender.
    ExternalVideo sender;
    std::unique_ptr<VideoCompositor> compositor;
    QJsonObject layout;
    QJsonObject record;
    QSize size;
    // Transparency is requested for NDI alone.
    bool alpha = false;
    // Counts the cards drawn; nothing is decoded in this source.
    qint64 decodedFrames = 0;

    PatternSource(std::unique_ptr<VideoCompositor> renderer, QJsonObject output, const QJsonObject& composition, bool rgba)
        : compositor(std::move(renderer))
        , layout(composition)
        , record(std::move(output))
    {
        // Without a medium the tone is the only sound, so it follows the embedded audio switch. It
        // has to be in the record before the sender is configured with it.
        record["testTone"] = record.value(QStringLiteral("embeddedAudio"));
        sender.configure(record);
        sender.setLayout(layout);
        sender.setTransport(0, true, 1, 0, 0.0, false, QJsonArray { QJsonObject { { "id", "main" } } });
        size = QSize(record.value(QStringLiteral("width")).toInt(), record.value(QStringLiteral("height")).toInt());
        alpha = record.value(QStringLiteral("kind")).toString() == QLatin1StringView("NDI");
        // Packed output is used once either side exceeds 720 x 576: 1280 x 720 is packed, 720 x
        // 576 is not. The RGBA switch turns it off at any size.
        compositor->packedOutput = !rgba && (size.width() > 720 || size.height() > 576);
        compositor->lastRequestSerial = -1;
        // The callback keeps a pointer to this object, which therefore must not move while the
        // compositor can still call it.
        compositor->onOutput = [this](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
            sender.submit(image, 1.0, token.mediaTimeUs, latencyUs);
        };
    }
    // Clears the callback while the sender it uses still exists.
    ~PatternSource() { compositor->onOutput = nullptr; }

    // Draws one card for the given run time and requests one output picture. The frame time is in
    // microseconds, so 40 ms becomes 40000, and the same value goes into the token, from which the
    // callback takes the media time for the sender. The card is handed over before the request so
    // that there is a picture to compose.
    void frame(qint64 elapsedMs)
    {
        QVideoFrame frame(drawTestCard(record.value(QStringLiteral("kind")).toString(), elapsedMs));
        frame.setStartTime(elapsedMs * 1000);
        compositor->acceptFrame(frame);
        ++decodedFrames;
        compositor->requestOutput(size, layout, 1.0, alpha, GpuOutputToken { frame.startTime(), 1, 1, 0 });
    }
};


// The medium played as a one-cue show, looping, routed to the output exactly as in a show: the
// cue runtime's output frames go through the output routes to the route's sender, whose
// pictures the GPU output renderer composes.
struct MediaSource
{
    // The members are destroyed in reverse order: the preview first, then the outputs, the engine
    // last. The destructor body runs before that and cuts the links between them.
    Engine engine;
    RuntimeOutputs outputs;
    VideoFrameInput preview;
    qint64 decodedFrames = 0;
    // Run time at the first valid frame, or -1 while there has been none.
    qint64 firstFrameMs = -1;

    // Keeps a reference to the run clock, so the clock must outlive this object. The preview only
    // counts frames; the pictures that are sent come from the output routes.
    MediaSource(const QElapsedTimer& runClock)
        : preview([this, &runClock](const QVideoFrame& frame) {
            if (!frame.isValid())
                return;
            if (firstFrameMs < 0)
                firstFrameMs = runClock.elapsed();
            ++decodedFrames;
        })
    {
    }

    ~MediaSource()
    {
        // The route updates go first. If they were still connected, a signal raised during the
        // later steps could run them and set the relay active again.
        QObject::disconnect(&engine, nullptr, &engine, nullptr);
        engine.setPrimaryVideoSink(nullptr);
        {
            // The flag is changed under the relay's mutex, as in the route update. The inner
            // braces release the mutex before the callback is removed.
            QMutexLocker lock(&engine.audioRelay->mutex);
            engine.audioRelay->active = false;
        }
        engine.audioRelay->set(nullptr);
        // Stopping comes last, when neither the preview, the relay callback nor the route updates
        // can be reached from the engine any more.
        engine.command(QStringLiteral("stop"), {});
    }

    // False when the medium gave no cue.
    bool load(const QJsonObject& record, const QJsonObject& layout, const QString& path, qint64 crossfadeMs)
    {
        // The output and the defaults are in place before addMedia creates the cue.
        engine.project.insert(QStringLiteral("outputs"), QJsonArray { record });
        engine.defaults.insert(QStringLiteral("outputId"), QStringLiteral("benchmark"));
        engine.defaults.insert(QStringLiteral("audioMode"), AudioRouting::exactMode(record.value(QStringLiteral("audioChannels")).toInt()));
        engine.addMedia({ path });
        if (engine.cues.isEmpty())
            return false;
        // The array hands out a copy of the cue, so the edited object has to be put back with
        // replace.
        QJsonObject cue = engine.cues.at(0).toObject();
        cue.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
        // A crossfade of 0 leaves the cue's own crossfade fields as they are.
        if (crossfadeMs > 0) {
            cue.insert(QStringLiteral("loopCrossfadeEnabled"), true);
            cue.insert(QStringLiteral("loopCrossfadeMs"), crossfadeMs);
        }
        cue.insert(QStringLiteral("videoLayout"), layout);
        engine.cues.replace(0, cue);
        engine.selectedIndex = 0;
        return true;
    }

    // Everything is connected before the play command, so that the first changes already reach the
    // routes. The result is false when the engine refuses to play, and the caller then skips the
    // event loop.
    bool play(QEventLoop& loop)
    {
        engine.enableCueRuntime();
        engine.setPrimaryVideoSink(preview.sink());
        engine.audioRelay->set([this](const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs) {
            outputs.audio(sourceId, buffer, startMs);
        });
        const auto updateRoutes = [this, &loop] {
            // The update tells whether a route wants embedded audio; the relay is switched to
            // match.
            const bool embedded = outputs.update(engine, QStringLiteral("benchmark"), nullptr);
            {
                QMutexLocker lock(&engine.audioRelay->mutex);
                engine.audioRelay->active = embedded;
            }
            // An engine error ends the wait early instead of letting the run time out; report()
            // passes the error text on.
            if (!engine.lastError.isEmpty())
                loop.quit();
        };
        QObject::connect(&engine, &Engine::changed, &engine, updateRoutes);
        QObject::connect(&engine, &Engine::framesChanged, &engine, updateRoutes);
        return engine.command(QStringLiteral("play"), {});
    }

    QJsonObject report()
    {
        // One output is configured, so the first route is the one measured. Without a route the
        // record has no frame count, which later reads as 0 and fails the run.
        const QJsonArray routes = outputs.statistics(true);
        QJsonObject record = routes.isEmpty() ? QJsonObject() : routes.first().toObject();
        // There may be no player. The metadata then stays empty, the audio flag false and the
        // resolution -1 by -1.
        const ThreadedPlayer* player = engine.mediaPlayer();
        const QMediaMetaData metaData = player ? player->metaData() : QMediaMetaData();
        const QSize resolution = metaData.value(QMediaMetaData::Resolution).toSize();
        record["inputHasAudio"] = player && player->hasAudio();
        record["inputFps"] = metaData.value(QMediaMetaData::VideoFrameRate).toDouble();
        record["inputResolution"] = QJsonObject { { "width", resolution.isValid() ? resolution.width() : -1 },
                                                  { "height", resolution.isValid() ? resolution.height() : -1 } };
        record["mediaError"] = engine.lastError;
        return record;
    }

    bool passed() const
    {
        // A cue without video may pass with no decoded frame. Reading cue 0 requires that load()
        // succeeded before.
        return (decodedFrames > 0 || !VideoLayout::hasVideo(engine.cues.at(0).toObject())) && engine.lastError.isEmpty();
    }
};

} // namespace

// Returns 0 on a pass, 1 when the report could not be written, 2 without a suitable device mode, 4
// when the medium gave no cue or the run failed, and 215 for a bad layout. A layout or device
// failure, or a medium without a cue, ends the run before a report is written.
int gpuOutputBenchmark(const QStringList& arguments)
{
    const CommandLine line(arguments);
    QJsonObject record = outputRecord(line);
    QJsonObject probe;
    if (record.value(QStringLiteral("kind")).toString() != QLatin1StringView("NDI")) {
        probe = ExternalVideo::probe(false);
        if (!chooseBlackmagicMode(probe, record))
            return 2;
    }
    const std::optional<QJsonObject> layout = readOutputLayout(line);
    if (!layout)
        return 215;

    const QString media = line.value(QStringLiteral("--media"), QString());
    // The output renderer starts (its context, its shaders) before the run clock does: the run's
    // seconds are for sending, and on a busy machine its start alone can take them.
    std::unique_ptr<VideoCompositor> compositor = media.isEmpty() ? createVideoCompositor(VideoRole::Output) : nullptr;
    QElapsedTimer runClock;
    runClock.start();
    QEventLoop loop;
    QTimer endTimer;
    endTimer.setSingleShot(true);
    QObject::connect(&endTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The countdown starts before the source is built, so loading a medium counts towards the run.
    // The bounds keep the product inside an int.
    endTimer.start(qBound(1, line.number(QStringLiteral("--seconds"), QStringLiteral("20")), 14460) * 1000);

    QJsonObject report;
    qint64 elapsedMs = 0;
    qint64 decodedFrames = 0;
    qint64 firstFrameMs = -1;
    bool passed = true;
    if (!media.isEmpty()) {
        auto source = std::make_unique<MediaSource>(runClock);
        if (!source->load(record, *layout, media, line.number(QStringLiteral("--loop-crossfade-ms"), QStringLiteral("0"))))
            return 4;
        if (source->play(loop))
            loop.exec();
        // Taken while the source still exists. It is destroyed at the end of this block, and the
        // report later gives the time since this reading as the teardown time.
        elapsedMs = runClock.elapsed();
        report = source->report();
        decodedFrames = source->decodedFrames;
        firstFrameMs = source->firstFrameMs;
        passed = source->passed();
    } else {
        auto source = std::make_unique<PatternSource>(std::move(compositor), record, *layout, line.has(QStringLiteral("--rgba-output")));
        QTimer patternTimer;
        patternTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&patternTimer, &QTimer::timeout, &loop, [&] { source->frame(runClock.elapsed()); });
        // The pattern's pictures go straight to the compositor, past the hook that times a
        // medium's first frame: firstFrameMs stays -1.
        source->frame(runClock.elapsed());
        // The timer's period follows the record's rate, which a device mode may have replaced.
        patternTimer.start(testCardPeriodMs(record.value(QStringLiteral("fps")).toVariant().toString()));
        loop.exec();
        elapsedMs = runClock.elapsed();
        // No new cards and no more submissions before the statistics are read, so the figures
        // stand still.
        patternTimer.stop();
        source->compositor->onOutput = nullptr;
        report = source->sender.statistics(true);
        report["renderer"] = source->compositor->outputStatistics();
        decodedFrames = source->decodedFrames;
    }
    endTimer.stop();
    report["pipeline"] = QStringLiteral("Lumorin GPU / runtime AV output");
    report["decodedFrames"] = decodedFrames;
    report["config"] = record;
    report["media"] = media.isEmpty() ? QString() : QFileInfo(media).fileName();
    report["videoLayout"] = VideoLayout::normalise(*layout);
    report["elapsedMs"] = elapsedMs;
    // The clock has run on since the reading above, so the difference is the time spent destroying
    // the source, plus the small cost of filling in the report.
    report["teardownMs"] = runClock.elapsed() - elapsedMs;
    report["firstFrameMs"] = firstFrameMs;
    report["gpuSelection"] = QCoreApplication::instance()->property("gpuSelection").toJsonObject();
    if (!probe.isEmpty())
        report["probe"] = probe;
    // Ten frames per second of measured time, with a floor of 5 for runs under 600 ms: 20000 ms
    // needs more than 200, 300 ms more than 5. The measured time is used because an error can end
    // the run early.
    const qint64 needed = elapsedMs < 600 ? 5 : elapsedMs / 100;
    passed = passed && report.value(QStringLiteral("frames")).toInteger() > needed;
    // The report names the machine's adapters, devices and media: owner-only, whole or not at all.
    if (PrivateReportFile::write(line.value(QStringLiteral("--output-report"), QStringLiteral("output-test.json")), report)
        != PrivateReportFile::Outcome::Written)
        return 1;
    return passed ? 0 : 4;
}
