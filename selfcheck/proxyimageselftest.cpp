/*
 * Works through one shared run object in two halves: sound routing first, which needs no show,
 * then a show engine that takes in the holding image and four sound files and links them into one
 * cue. Functions return 0 or the code of the failed expectation, which ends the chain. Later ones
 * build on what earlier ones left in the run: fixtures on disk, the canvas as the player's sink,
 * the cue order. The cache folder is set before the first render, and the linked cue finally goes
 * to ProxyRenderChecks::afterLink().
 */
#include "selfcheck/proxyimageselftest.h"

#include "engine/engine.h"
#include "output/audiorouting.h"
#include "output/floataudioformat.h"
#include "output/localaudiorouting.h"
#include "selfcheck/proxyimagerun.h"
#include "selfcheck/proxyrenderchecks.h"
#include "selfcheck/renderertools.h"
#include "timeline/multitimeline.h"
#include "ui/inspector/audioroutingcontrols.h"
#include "video/videocanvas.h"

#include <QAudioBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTableWidget>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

constexpr int PlaybackWaitMs = 8000;
constexpr int RoutingWaitMs = 3000;

// Gives a copy: changes to it count only after it is put back with cues.replace().
QJsonObject cueAt(const Engine& engine, int index)
{
    return engine.cues.at(index).toObject();
}

// Routing adds each source channel onto the output its 1-based map entry names.
int routingMap()
{
    // Two stereo frames become two frames of eight outputs, 16 samples. Map entries 7 and 8 put
    // the first frame's pair at indices 6 and 7; the second frame starts at 8, so its pair lands
    // at 14 and 15. Index 0 is an output without a source and must stay silent.
    const QList<float> pair = AudioRouting::route({ 0.1f, 0.2f, 0.3f, 0.4f }, 2, 8, QJsonArray{ 7, 8 });
    if (pair.size() != 16 || pair[6] != 0.1f || pair[7] != 0.2f || pair[14] != 0.3f || pair[15] != 0.4f || pair[0] != 0.0f)
        return 265;
    QList<float> eight;
    for (int channel = 1; channel <= 8; ++channel)
        eight << float(channel) / 100.0f;
    // Source channel 1 goes to output 8 and so on, so output index j holds source index 7 - j;
    // index 0 must read 0.08. Exact comparison works because one source alone reaches each output.
    const QList<float> reversed = AudioRouting::route(eight, 8, 8, QJsonArray{ 8, 7, 6, 5, 4, 3, 2, 1 });
    if (reversed.size() != 8)
        return 266;
    for (int j = 0; j < 8; ++j) {
        if (reversed[j] != eight[7 - j])
            return 266;
    }
    return 0;
}

// A swapped stereo pair through the machine's own card: the pull must render a tenth of a second
// without missing a sample.
int localCard(const QAudioDevice& device, int outputs)
{
    LocalAudioRouting routing(nullptr);
    QString error;
    if (!routing.configure(device, { { "audioMode", "Stereo" }, { "audioChannelMap", QJsonArray{ 2, 1 } } }, error))
        return 267;
    const QJsonArray sources{ QJsonObject{ { "id", "main" } } };
    // One second of stereo silence: 48000 frames of two 4-byte samples. It is enough because the
    // flow of frames is measured, not the sound. It is handed over before the transport starts, so
    // the pull has data from position 0.
    routing.submit(QStringLiteral("main"), QAudioBuffer(QByteArray(48000 * 2 * int(sizeof(float)), 0), floatAudioFormat(2), 0), 0);
    routing.transport(0, true, 1, 0, 0.0, false, sources);
    const bool rendered = waitUntil([&routing] {
        // More than 4799 means at least 4800 frames, 0.1 s at 48 kHz.
        return routing.statistics().value(QStringLiteral("renderedFrames")).toInteger() > 4799;
    }, RoutingWaitMs);
    // Read before the transport stops, so that nothing pulled afterwards can enter the count.
    const bool complete = routing.statistics().value(QStringLiteral("missingSamples")).toDouble() == 0.0;
    // Stopping comes before the verdict, so a failed run is shut down as well.
    routing.transport(100, false, 1, 0, 0.0, false, sources);
    routing.stop();
    if (!rendered || !complete)
        return 268;
    std::fprintf(stderr, "Local soundcard pull path passed (%d available outputs); eight-output mapping verified independently\n",
                 outputs);
    return 0;
}

// Expects one table row per source channel, eight for 7.1, however many outputs the device has. It
// also runs when the card test was skipped.
int routingControls(ProxyImageRun& run, const QAudioDevice& device)
{
    run.routing = std::make_unique<AudioRoutingControls>();
    run.routing->setConfig({ { "audioMode", "7.1" } }, device);
    const auto* table = run.routing->findChild<QTableWidget*>(QStringLiteral("AudioChannelMap"));
    return table && table->rowCount() == 8 ? 0 : 269;
}

int soundCardRouting(ProxyImageRun& run)
{
    if (const int code = routingMap())
        return code;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const int outputs = AudioRouting::available(device);
    // A swapped pair needs two outputs. A machine without them skips the card test and does not
    // fail it, as the mapping arithmetic has been checked already.
    if (outputs <= 1) {
        std::fprintf(stderr, "No suitable local 48-kHz device; physical sink test skipped\n");
    } else if (const int code = localCard(device, outputs)) {
        return code;
    }
    return routingControls(run, device);
}

// The eight channels of Surround.wav: channel k carries 110 k Hz.
QString surroundFilter()
{
    // The tones run from 110 to 880 Hz, one frequency per channel, so a swapped channel can be
    // recognised after rendering. Frequencies and the amplitude 0.02 are tied to the tone and
    // waveform checks, whose lower limit is 0.015; change them together.
    QStringList channels;
    for (int k = 1; k <= 8; ++k)
        channels << QStringLiteral("0.02*sin(2*PI*%1*t)").arg(110 * k);
    return QStringLiteral("aevalsrc=") + channels.join(QLatin1Char('|')) + QStringLiteral(":s=48000:d=3:c=7.1");
}

int fixtures(const ProxyImageRun& run)
{
    QImage holding(320, 180, QImage::Format_ARGB32);
    holding.fill(qRgba(30, 120, 220, 255));
    if (!holding.save(run.file(QStringLiteral("Holding.png"))))
        return 231;
    // The 1400 Hz of the extra file is none of the surround tones, so mixing it in does not pass
    // for one of them. If the first tool run fails, the second is not started.
    const bool made = RendererTools::run(QStringLiteral("ffmpeg"), { "-v", "error", "-f", "lavfi", "-i", surroundFilter(), "-c:a", "pcm_s24le",
                                                                     run.file(QStringLiteral("Surround.wav")) })
        && RendererTools::run(QStringLiteral("ffmpeg"), { "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1400:duration=3:sample_rate=48000",
                                                          "-c:a", "pcm_s16le", run.file(QStringLiteral("Extra.wav")) });
    return made ? 0 : 232;
}

// A still image through the own player with a 7.1 default and a device name no card has; then
// a channel map naming output 9 refused where the audio leaves decoded.
int stillOnOwnPlayer(const ProxyImageRun& run)
{
    Engine still;
    still.defaults[QStringLiteral("audioMode")] = QStringLiteral("7.1");
    still.defaults[QStringLiteral("audioDevice")] = QStringLiteral("not-attached");
    still.addMedia({ run.file(QStringLiteral("Holding.png")) });
    // A still has no sound to route, so neither the 7.1 mode nor the unknown device may keep its
    // position from advancing.
    const bool played = still.command(QStringLiteral("play"), {})
        && waitUntil([&still] { return still.position() > 100; }, PlaybackWaitMs);
    still.stopPlayback();
    if (!played)
        return 270;
    Engine refusing;
    refusing.externalAudio = true;
    refusing.addMedia({ run.file(QStringLiteral("Surround.wav")) });
    if (refusing.cues.isEmpty())
        return 271;
    QJsonObject cue = cueAt(refusing, 0);
    // The mode has eight outputs, so entry 9 points past the last one while 2 is valid; one bad
    // entry must be enough to refuse the cue.
    cue[QStringLiteral("audioChannelMap")] = QJsonArray{ 9, 2 };
    refusing.cues.replace(0, cue);
    // A false result is the pass here. Playback is stopped either way, in case the command was
    // accepted after all.
    const bool refused = !refusing.command(QStringLiteral("play"), {});
    refusing.stopPlayback();
    return refused ? 0 : 271;
}

// The still image in a show whose output embeds the audio: played, paused, sought.
int stillInShow(ProxyImageRun& run)
{
    Engine& show = *run.show;
    show.externalAudio = true;
    show.project[QStringLiteral("outputs")] = QJsonArray{ QJsonObject{
        { "id", "silent-embedded" }, { "kind", "NDI" }, { "embeddedAudio", true }, { "localAudioMirror", false } } };
    show.defaults[QStringLiteral("outputId")] = QStringLiteral("silent-embedded");
    // Checking the default before the import separates a wrong default, 233, from an import that
    // does not apply it, 234.
    if (show.defaults.value(QStringLiteral("imageDurationMs")).toInteger() != 10000)
        return 233;
    show.addMedia({ run.file(QStringLiteral("Holding.png")) });
    if (show.cues.isEmpty() || cueAt(show, 0).value(QStringLiteral("durationMs")).toInteger() != 10000)
        return 234;
    run.canvas = std::make_unique<VideoCanvas>();
    // Connected before play, so that the compositor can receive the frame waited for below.
    show.player.setVideoSink(run.canvas->sink());
    const VideoCompositor& compositor = run.canvas->compositor();
    const bool shown = show.command(QStringLiteral("play"), {})
        && waitUntil([&] { return show.position() > 150 && compositor.hasFrame(); }, PlaybackWaitMs);
    if (!shown || !show.hasVideo())
        return 235;
    show.command(QStringLiteral("pause"), {});
    // The sleep runs no event loop, so position() itself is tested: a value derived from a clock
    // still running would have moved in 50 ms.
    const qint64 paused = show.position();
    QThread::msleep(50);
    if (show.position() != paused)
        return 236;
    // Sought while paused, so the position must be exactly 500 and not slightly past it.
    show.command(QStringLiteral("seek"), { { "positionMs", 500 } });
    return show.position() == 500 ? 0 : 237;
}

// The image and four sound files linked into one cue, image first.
int linkFive(ProxyImageRun& run)
{
    Engine& show = *run.show;
    show.stopPlayback();
    show.activeIndex = -1;
    const QString surround = run.file(QStringLiteral("Surround.wav"));
    const QString extra = run.file(QStringLiteral("Extra.wav"));
    // The holding image is already cue 0, so Surround.wav becomes cue 1 and the three uses of
    // Extra.wav become cues 2 to 4. The track edits before the render rely on this order.
    show.addMedia({ surround, extra, extra, extra });
    // Durations are filled in some time after the import. The first and the last sound cue are
    // watched, and linking waits for both.
    const bool probed = waitUntil([&show] {
        return show.cues.size() == 5 && cueAt(show, 1).value(QStringLiteral("durationMs")).toInteger() > 0
            && cueAt(show, 4).value(QStringLiteral("durationMs")).toInteger() > 0;
    }, PlaybackWaitMs);
    if (!probed)
        return 238;
    return show.linkCues({ 0, 1, 2, 3, 4 }) ? 0 : 239;
}

// Delivers the event synchronously, so its effect can be read on return. The button is the one
// that changed, the held set those still down: a move has no button but Left held, a release the
// reverse.
void send(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, at, button, held, Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(&widget, &event);
}

// The image lane set to 3.2 s, then its end dragged 30 pixels to the left.
int imageLane(ProxyImageRun& run)
{
    Engine& show = *run.show;
    QJsonObject linked = cueAt(show, 0);
    // Stored in the cue for good: the proxy rendered from it later has to carry eight channels.
    linked[QStringLiteral("audioMode")] = QStringLiteral("7.1");
    show.cues.replace(0, linked);
    run.timeline = std::make_unique<MultiTimeline>(show);
    MultiTimeline& timeline = *run.timeline;
    timeline.resize(1000, 500);
    timeline.resizeImage(0, 0, 3200);
    if (timeline.sourceLength(0) != 3200 || timeline.length() <= 0)
        return 240;
    // Follows the timeline's layout at the fixed width of 1000: the time axis starts at x 92 and
    // is 890 pixels long. With a total length of 3200 ms the image would end at x = 982, and 30
    // pixels would be about 108 ms. The height 65 has to hit the image lane.
    const double x = 92.0 + 890.0 * double(timeline.sourceLength(0)) / double(timeline.length());
    send(timeline, QEvent::MouseButtonPress, QPointF(x, 65), Qt::LeftButton, Qt::LeftButton);
    send(timeline, QEvent::MouseMove, QPointF(x - 30, 65), Qt::NoButton, Qt::LeftButton);
    send(timeline, QEvent::MouseButtonRelease, QPointF(x - 30, 65), Qt::LeftButton, Qt::NoButton);
    const bool shortened = timeline.sourceLength(0) < 3200;
    // The drag result is taken first, then the length is restored for the render that follows.
    timeline.resizeImage(0, 0, 3200);
    return shortened ? 0 : 241;
}

int stillsAndLink(ProxyImageRun& run)
{
    if (const int code = fixtures(run))
        return code;
    if (const int code = stillOnOwnPlayer(run))
        return code;
    run.show = std::make_unique<Engine>();
    if (const int code = stillInShow(run))
        return code;
    if (const int code = linkFive(run))
        return code;
    return imageLane(run);
}

// Hands the code through unchanged and prints only for a failure, so it can wrap the final result
// too.
int regression(int code)
{
    if (code)
        std::fprintf(stderr, "proxy/image regression %d\n", code);
    return code;
}

} // namespace

int proxyImageSelfTest()
{
    // Declared first, so its destructor takes down timeline, canvas and show on every return
    // below.
    ProxyImageRun run;
    if (!run.folder.isValid())
        return 230;
    // Every render and cache lookup of this process goes into the check's own folder.
    qputenv("LUMORIN_PROXY_CACHE", run.file(QStringLiteral("cache")).toUtf8());
    QCoreApplication::instance()->setProperty("testLanguage", QStringLiteral("English"));
    if (const int code = soundCardRouting(run))
        return regression(code);
    if (const int code = stillsAndLink(run))
        return regression(code);
    return regression(ProxyRenderChecks::afterLink(run));
}
