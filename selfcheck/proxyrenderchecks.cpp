/*
 * Takes the linked five-source cue, edits its tracks, renders it once and examines the resulting
 * proxy: streams, tones, playback, cache key, reload from a project and survival of a cancelled
 * render. afterLink() fixes the order, because the first render supplies the path and the cue copy
 * that later checks use, and playback is stopped before the key is examined. The remaining checks
 * use engines or a mixer of their own, partly on the run's fixtures. Renders and editors block
 * while their dialog is up, so a timer or a ModalAnswer is set up beforehand to act on it.
 */
#include "selfcheck/proxyrenderchecks.h"

#include "engine/engine.h"
#include "media/proxycache.h"
#include "media/waveformstore.h"
#include "output/embeddedaudiomixer.h"
#include "output/floataudioformat.h"
#include "selfcheck/modalanswer.h"
#include "selfcheck/proxyimagerun.h"
#include "selfcheck/renderertools.h"
#include "timeline/proxyprogress.h"
#include "timeline/timelinedialog.h"
#include "video/videocanvas.h"

#include <QApplication>
#include <QAudioBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVideoFrame>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>

namespace ProxyRenderChecks {

namespace {

constexpr int WaitMs = 8000;
// Half a second at 48000 Hz. With eight channels of 4-byte floats the decoded excerpt must be
// 24000 * 8 * 4 = 768000 bytes.
constexpr int ToneFrames = 24000;
constexpr int ToneChannels = 8;

// The object is a copy; an edit reaches the engine through storeCue().
QJsonObject cueAt(const Engine& engine, int index)
{
    return engine.cues.at(index).toObject();
}

void storeCue(Engine& engine, int index, const QJsonObject& cue)
{
    engine.cues.replace(index, cue);
}

// Cancels every progress dialog among the top-level widgets as the operator does, with its
// Cancel button: QProgressDialog::cancel() alone only resets the dialog and tells no one, so the
// render behind it would go on. True when there was a dialog.
bool cancelProgressDialogs()
{
    bool found = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<QProgressDialog*>(widget);
        // A dialog that exists but is not yet visible does not count, so the caller keeps polling
        // until it is up.
        if (!progress || !progress->isVisible())
            continue;
        found = true;
        // The first push button found is taken as Cancel. A dialog without one gets its signal
        // emitted directly, so that listeners still learn of the cancellation.
        if (auto* button = progress->findChild<QPushButton*>())
            button->click();
        else
            emit progress->canceled();
    }
    return found;
}

// Renders the engine's selected cue under the progress dialog. A render still running at
// RenderDeadlineMs is cancelled, so a stuck encoder fails its step instead of holding the check.
// With `cancelAtOnce` the render is cancelled as soon as its progress dialog is up.
bool render(Engine& engine, QString* error, bool cancelAtOnce = false)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer guard;
    guard.setInterval(10);
    // Fires from the event loop that runs while the render call below blocks. The captured locals
    // stay valid because the timer is destroyed together with them.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        // The guard stops only after a dialog was really cancelled. If none is visible yet, the
        // next tick, 10 ms later, tries again.
        if ((cancelAtOnce || elapsed.elapsed() >= RenderDeadlineMs) && cancelProgressDialogs())
            guard.stop();
    });
    guard.start();
    return renderProxyWithProgress(engine, nullptr, error);
}

// Runs ffprobe on the file and hands back its streams.
bool probeStreams(const QString& path, QJsonArray& streams, QByteArray* raw = nullptr)
{
    // A failed tool run leaves the caller's streams untouched. Output that is not valid JSON gives
    // an empty list, in which no stream can match.
    QByteArray output;
    if (!RendererTools::run(QStringLiteral("ffprobe"), { "-v", "error", "-show_streams", "-of", "json", path }, &output))
        return false;
    streams = QJsonDocument::fromJson(output).object().value(QStringLiteral("streams")).toArray();
    if (raw)
        *raw = output;
    return true;
}

bool anyStream(const QJsonArray& streams, const std::function<bool(const QJsonObject&)>& matches)
{
    for (const QJsonValue& stream : streams) {
        if (matches(stream.toObject()))
            return true;
    }
    return false;
}

// The linked cue's track edits before its render: gain, gain point and fades on the surround
// file, one extra file muted and one moved.
void editTracks(Engine& show)
{
    QJsonObject cue = cueAt(show, 0);
    // Track 0 is the image, 1 the surround file, 2 to 4 the extra files. The caller makes sure
    // that at least four tracks exist, since index 3 is used.
    QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    QJsonObject surround = tracks.at(1).toObject();
    surround[QStringLiteral("gainDb")] = -6.0;
    // The tone check listens from 1.0 to 1.5 s, after this point. It needs the level back at 0 dB:
    // an amplitude of 0.02 passes its limit of 0.015, while the -6 dB of the track would leave
    // about 0.01 and fail.
    surround[QStringLiteral("gainMarkers")] = QJsonArray{ QJsonObject{ { "positionMs", 500 }, { "db", 0.0 } } };
    // Fades of 200 ms at the ends of a three-second file stay clear of that same window.
    surround[QStringLiteral("settings")] = QJsonObject{ { "fadeInMs", 200 }, { "fadeOutMs", 200 } };
    tracks.replace(1, surround);
    QJsonObject muted = tracks.at(2).toObject();
    muted[QStringLiteral("muted")] = true;
    tracks.replace(2, muted);
    QJsonObject moved = tracks.at(3).toObject();
    moved[QStringLiteral("offsetMs")] = 200;
    tracks.replace(3, moved);
    // All of these are copies, so the edits travel back up: track into array, array into cue, cue
    // into engine.
    cue[QStringLiteral("mediaTracks")] = tracks;
    storeCue(show, 0, cue);
}

int firstRender(Engine& show, QString& proxyPath, QJsonObject& rendered)
{
    if (cueAt(show, 0).value(QStringLiteral("mediaTracks")).toArray().size() < 4)
        return 242;
    editTracks(show);
    QString error;
    if (!render(show, &error)) {
        QFile file(QStringLiteral("proxy-test-error.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(error.toUtf8());
        std::fprintf(stderr, "RENDER ERROR: %s\n", error.toLocal8Bit().constData());
        return 242;
    }
    // Read again after the render, so that the copy includes what the render wrote into the cue.
    // The key check later works on this copy.
    rendered = cueAt(show, 0);
    proxyPath = ProxyCache::validPath(rendered, show.projectPath);
    // A render that reports success but leaves no valid proxy for the cue is a failure of its own,
    // 243.
    return proxyPath.isEmpty() ? 243 : 0;
}

// The proxy plays through the own player with its eight channels, without a track transport.
int proxyPlayback(Engine& show)
{
    // The tap stays installed after this function returns, so it shares ownership of the counter.
    // The counter is atomic because buffers may be delivered on another thread.
    auto channels = std::make_shared<std::atomic<int>>(0);
    show.audioTap = [channels](const QString&, const QAudioBuffer& buffer, qint64) {
        channels->store(buffer.format().channelCount());
    };
    show.selectedIndex = 0;
    const bool started = show.command(QStringLiteral("play"), {});
    // Starting is not enough: the engine must report the proxy as playing and have no transport,
    // which would mean that the separate tracks are being played.
    if (!started || !show.playingProxy || show.transport())
        return 248;
    const bool sounding = waitUntil([&] {
        // The count is 0 until the first buffer arrives, so 8 proves that decoded sound came
        // through with all its channels.
        return show.position() > 200 && show.player.hasAudio() && channels->load() == 8;
    }, WaitMs);
    if (!sounding)
        return 249;
    show.command(QStringLiteral("pause"), {});
    show.command(QStringLiteral("seek"), { { "positionMs", 1000 } });
    return show.command(QStringLiteral("resume"), {}) ? 0 : 250;
}

// The cue's own gain and DMX markers leave the proxy's key alone; its audio mode does not.
int invalidation(Engine& show, QJsonObject copy)
{
    show.stopPlayback();
    show.audioTap = nullptr;
    show.activeIndex = -1;
    const QByteArray before = ProxyCache::fingerprint(copy, show.projectPath);
    copy[QStringLiteral("gainDb")] = -3;
    copy[QStringLiteral("markers")] = QJsonArray{ QJsonObject{ { "positionMs", 100 } } };
    // An empty key is ruled out first, because two failed fingerprints would compare equal.
    if (before.isEmpty() || ProxyCache::fingerprint(copy, show.projectPath) != before)
        return 251;
    copy[QStringLiteral("audioMode")] = QStringLiteral("Stereo");
    return ProxyCache::validPath(copy, show.projectPath).isEmpty() ? 0 : 252;
}

// The show with its proxy through a project file into a second engine.
int persistence(ProxyImageRun& run)
{
    Engine& show = *run.show;
    // Differs from the default of 10000, so the reloaded engine can have it only from the project
    // file.
    show.defaults[QStringLiteral("imageDurationMs")] = 12345;
    const QString path = run.file(QStringLiteral("Show.lumorin"));
    if (!show.save(path))
        return 253;
    Engine reloaded;
    // The second engine looks the proxy up with its own cue and project path, so whatever ties the
    // two together must have been saved.
    const bool kept = reloaded.load(path) && reloaded.defaults.value(QStringLiteral("imageDurationMs")).toInteger() == 12345
        && !reloaded.cues.isEmpty() && !ProxyCache::validPath(cueAt(reloaded, 0), reloaded.projectPath).isEmpty();
    return kept ? 0 : 254;
}

// Eight channels through the embedded mixer unchanged.
int mixer()
{
    EmbeddedAudioMixer mixing;
    mixing.channels = 8;
    mixing.setSources({ QJsonObject{ { "id", "surround" } } });
    QList<float> frames;
    // 480 frames are 10 ms at 48 kHz. Channel n carries the constant n * 0.01, so a swapped
    // channel changes the value.
    for (int frame = 0; frame < 480; ++frame) {
        for (int channel = 1; channel <= 8; ++channel)
            frames << float(channel) * 0.01f;
    }
    // Copies the samples, so the buffer does not depend on the list.
    const QByteArray bytes(reinterpret_cast<const char*>(frames.constData()), frames.size() * qsizetype(sizeof(float)));
    if (!mixing.push(QStringLiteral("surround"), QAudioBuffer(bytes, floatAudioFormat(8), 0), 0))
        return 255;
    QList<float> out;
    mixing.renderInto(0, 480, true, out);
    // 480 frames of eight channels are 3840 samples, and index 7 is the eighth channel of the
    // first frame, 0.08. The small tolerance allows for float rounding.
    return out.size() == 3840 && std::abs(out[7] - 0.08f) <= 0.00001f ? 0 : 256;
}

// Every one of the surround file's eight channels has peaks in the process-wide store.
int waveform(const ProxyImageRun& run)
{
    const QSharedPointer<Waveform> peaks = WaveformStore::instance()->request(run.file(QStringLiteral("Surround.wav")));
    // The peaks are filled in after the request returns, so the channel count is read only once
    // they are ready.
    if (!waitUntil([&peaks] { return peaks->ready; }, WaitMs) || peaks->channels != 8 || peaks->peaks.isEmpty())
        return 257;
    for (int channel = 0; channel < 8; ++channel) {
        float loudest = 0.0f;
        for (const WavePeak& peak : peaks->peaks)
            loudest = std::max(loudest, peak.maximum[channel]);
        // The source tones peak at 0.02, so 0.015 leaves some margin yet still catches a silent
        // channel.
        if (loudest < 0.015f)
            return 258;
    }
    return 0;
}

// A render cancelled from its dialog keeps the proxy it would replace and leaves no temporary
// render file in the cache.
int cancelledRender(Engine& show, const QString& proxyPath)
{
    QString error;
    // False is the wanted result here. The proxy of the first render must still be valid at this
    // point, since its survival is half of the check.
    const bool rendered = render(show, &error, true);
    const QStringList leftovers = QDir(ProxyCache::directory()).entryList({ QStringLiteral("render-*.mov") }, QDir::Files);
    const bool kept = QFileInfo(proxyPath).isFile();
    // The three conditions share one code; the warning prints them separately to tell which one
    // failed.
    if (rendered || !kept || !leftovers.isEmpty()) {
        qWarning("Cancelled render: finished %d, earlier proxy kept %d, leftovers %s", int(rendered), int(kept),
                 qPrintable(leftovers.join(QLatin1Char(' '))));
        return 259;
    }
    return 0;
}

// A 50 frames-per-second movie linked with a sound file keeps its rate in its proxy.
int nativeFrameRate(const ProxyImageRun& run)
{
    const QString movie = run.file(QStringLiteral("Native50.mov"));
    // One second of 50 Hz video with the surround file as its sound; the output limit of 1 s cuts
    // the three-second audio to match.
    if (!RendererTools::run(QStringLiteral("ffmpeg"), { "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=320x180:r=50:d=1", "-i",
                                                        run.file(QStringLiteral("Surround.wav")), "-t", "1", "-c:v", "mpeg4", "-c:a",
                                                        "pcm_s24le", movie }))
        return 260;
    Engine native;
    native.addMedia({ movie, run.file(QStringLiteral("Extra.wav")) });
    // Linking waits until both durations are known, as with the five sources.
    const bool probed = waitUntil([&native] {
        return native.cues.size() == 2 && cueAt(native, 0).value(QStringLiteral("durationMs")).toInteger() > 0
            && cueAt(native, 1).value(QStringLiteral("durationMs")).toInteger() > 0;
    }, WaitMs);
    if (!probed || !native.linkCues({ 0, 1 }))
        return 261;
    QJsonObject linked = cueAt(native, 0);
    linked[QStringLiteral("audioMode")] = QStringLiteral("7.1");
    storeCue(native, 0, linked);
    QString error;
    if (!render(native, &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 262;
    }
    // The path is passed on unchecked because nativeRate() treats an empty one as a failure, 263.
    return nativeRate(ProxyCache::validPath(cueAt(native, 0), native.projectPath));
}

// The timeline editor in both languages, its previews given the holding picture, grabbed into
// the working folder and closed without writing back.
void editorPictures(ProxyImageRun& run)
{
    const QImage holding(run.file(QStringLiteral("Holding.png")));
    // English comes last, so the language property ends as the check set it at its start.
    for (const QString& language : { QStringLiteral("Deutsch"), QStringLiteral("English") }) {
        QCoreApplication::instance()->setProperty("testLanguage", language);
        const QString picture = language == QLatin1String("English") ? QStringLiteral("proxy-editor-en.png")
                                                                     : QStringLiteral("proxy-editor-de.png");
        // Set up before the editor, because the dialog runs inside the editor's constructor and
        // the code after it would come too late to answer.
        const ModalAnswer answer([&](QWidget* modal) {
            // The canvas carries no meta-object of its own: found among the widgets by its type.
            for (QWidget* child : modal->findChildren<QWidget*>()) {
                if (auto* canvas = dynamic_cast<VideoCanvas*>(child))
                    canvas->compositor().acceptFrame(QVideoFrame(holding));
            }
            modal->grab().save(picture);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }, EditorDeadlineMs);
        TimelineDialog editor(*run.show);
    }
}

// The editor writes back into the cue it edited, even when the selection moved meanwhile.
int editorWriteBack(const ProxyImageRun& run)
{
    Engine stills;
    const QString holding = run.file(QStringLiteral("Holding.png"));
    // Both cues show the same image, so their ids are what tells them apart.
    stills.addMedia({ holding, holding });
    if (stills.cues.size() != 2)
        return 272;
    const QString first = cueAt(stills, 0).value(QStringLiteral("id")).toString();
    const QString second = cueAt(stills, 1).value(QStringLiteral("id")).toString();
    bool timedOut = false;
    {
        const ModalAnswer answer([&stills](QWidget* modal) {
            // Moves the selection to the second cue while the first is being edited, then accepts.
            // A write to the current selection would put the first cue's id in the second row,
            // which the comparison below detects.
            stills.select(1);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->accept();
        }, EditorDeadlineMs);
        TimelineDialog editor(stills);
        // Copied out while the answer still exists; its scope ends with this block. An editor
        // closed by the deadline must not count as a pass.
        timedOut = answer.timedOut;
    }
    const bool kept = stills.cues.size() == 2 && cueAt(stills, 0).value(QStringLiteral("id")).toString() == first
        && cueAt(stills, 1).value(QStringLiteral("id")).toString() == second;
    return !timedOut && kept ? 0 : 272;
}

} // namespace

int surroundStreams(const QString& proxyPath)
{
    QJsonArray streams;
    QByteArray raw;
    if (!probeStreams(proxyPath, streams, &raw))
        return 244;
    // Both the count and the layout are required: eight channels under another layout could end up
    // on the wrong speakers.
    const bool surround = anyStream(streams, [](const QJsonObject& stream) {
        return stream.value(QStringLiteral("channels")).toInt() == 8
            && stream.value(QStringLiteral("channel_layout")).toString() == QLatin1String("7.1");
    });
    if (surround)
        return 0;
    std::fprintf(stderr, "%s\n", raw.constData());
    return 245;
}

int surroundTones(const QString& proxyPath)
{
    QByteArray samples;
    // Decodes half a second, starting at 1 s, from the first audio stream into raw interleaved
    // little-endian floats. A proxy that is too short gives fewer bytes and fails on size.
    const bool decoded = RendererTools::run(QStringLiteral("ffmpeg"), { "-v", "error", "-i", proxyPath, "-ss", "1", "-t", "0.5", "-map",
                                                                        "0:a:0", "-f", "f32le", "pipe:1" }, &samples);
    if (!decoded || samples.size() != ToneFrames * ToneChannels * qsizetype(sizeof(float)))
        return 246;
    return toneAnalysis(samples);
}

int toneAnalysis(const QByteArray& samples)
{
    // Repeated here because the function can be called on its own, and the loops below read the
    // full size without further tests.
    if (samples.size() != ToneFrames * ToneChannels * qsizetype(sizeof(float)))
        return 247;
    for (int channel = 0; channel < ToneChannels; ++channel) {
        double energy = 0.0;
        double correlation = 0.0;
        // From 110 Hz for channel 0 to 880 Hz for channel 7. Each makes whole cycles in half a
        // second, 55 to 440, and so do the 700 cycles of the extra file, so foreign tones cancel
        // out in the correlation.
        const double hertz = 110.0 * (channel + 1);
        for (int n = 0; n < ToneFrames; ++n) {
            float sample = 0.0f;
            // Frame n, channel c lies at index n * 8 + c. Copying the bytes avoids reading floats
            // through a pointer into a byte array.
            std::memcpy(&sample, samples.constData() + (qsizetype(n) * ToneChannels + channel) * qsizetype(sizeof(float)), sizeof(float));
            energy += double(sample * sample);
            // A plain sine suffices because the excerpt starts on a whole second, where each tone
            // is at phase 0. A time shift in the proxy would lower the sum.
            correlation += double(sample) * std::sin(2.0 * std::numbers::pi * hertz * n / 48000.0);
        }
        // A matching sine of amplitude A sums to A * 12000, half the frame count, so the division
        // gives back A: 0.02 passes, a silent or swapped channel gives about 0. The energy of that
        // tone is about 0.02 * 0.02 * 12000 = 4.8. The absolute value accepts an inverted channel.
        if (energy < 1.0 || std::abs(correlation / 12000.0) < 0.015)
            return 247;
    }
    return 0;
}

int nativeRate(const QString& proxyPath)
{
    QJsonArray streams;
    if (proxyPath.isEmpty() || !probeStreams(proxyPath, streams))
        return 263;
    // ffprobe reports the rate as a fraction in text, so 50 frames per second reads "50/1". Audio
    // streams are excluded by their type.
    const bool fifty = anyStream(streams, [](const QJsonObject& stream) {
        return stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("video")
            && stream.value(QStringLiteral("avg_frame_rate")).toString() == QLatin1String("50/1");
    });
    return fifty ? 0 : 264;
}

int afterLink(ProxyImageRun& run)
{
    Engine& show = *run.show;
    QString proxyPath;
    QJsonObject rendered;
    if (const int code = firstRender(show, proxyPath, rendered))
        return code;
    if (const int code = surroundStreams(proxyPath))
        return code;
    if (const int code = surroundTones(proxyPath))
        return code;
    if (const int code = proxyPlayback(show))
        return code;
    // Gets the cue as it was right after the first render, and also ends the playback that the
    // previous check left running.
    if (const int code = invalidation(show, rendered))
        return code;
    if (const int code = persistence(run))
        return code;
    if (const int code = mixer())
        return code;
    if (const int code = waveform(run))
        return code;
    if (const int code = cancelledRender(show, proxyPath))
        return code;
    if (const int code = nativeFrameRate(run))
        return code;
    // Returns no code: the pictures are there to be looked at.
    editorPictures(run);
    if (const int code = editorWriteBack(run))
        return code;
    std::fprintf(stderr, "Still import, image transport, endpoint drag, 5-source 7.1 render, eight-channel PCM, proxy playback, "
                         "invalidation, project persistence and mixer passed\n");
    return 0;
}

}
