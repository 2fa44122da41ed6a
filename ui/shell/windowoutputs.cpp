// The window's side of the output path: the controller preview's composition, the routes of the
// cue runtime, and without a cue runtime the window's own monitor window and sender; plus the
// three hooks the window installs into the engine.
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "video/displayidentity.h"
#include "video/videocanvas.h"
#include "video/videolayout.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QVariant>
#include <QWindow>

namespace {

// A missing or non-string id comes back as an empty string, so callers need no separate check for
// an empty cue.
QString outputIdOf(const QJsonObject& cue)
{
    return cue.value(QStringLiteral("outputId")).toString();
}

QJsonObject layoutOf(const QJsonObject& cue)
{
    return cue.value(QStringLiteral("videoLayout")).toObject();
}

}

// The hooks capture this window, so removeEngineHooks has to run before the window goes away.
void Window::installEngineHooks()
{
    engine.outputReady = [this](const QString& outputId) { return outputReady(outputId); };
    // Each relayed buffer is offered to both output paths. The update methods decide which of them
    // is configured and whether the relay is active at all.
    engine.audioRelay->set([this](const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs) {
        externalOutput.submitAudio(sourceId, buffer, startMs);
        runtimeOutputs.audio(sourceId, buffer, startMs);
    });
    // Called on the thread that delivers decoded audio: it only asks the GUI thread, once, for an
    // output update; a request that is still waiting covers every buffer behind it.
    engine.audioTap = [this](const QString&, const QAudioBuffer&, qint64) {
        // tapWanted is tested first so that an unwanted tap never sets tapPending. The first
        // wanted buffer turns the flag true and queues one call; the buffers behind it find it
        // already true and queue nothing until onAudioTap clears it.
        if (tapWanted.load(std::memory_order_relaxed) && !tapPending.exchange(true))
            QMetaObject::invokeMethod(this, [this] { onAudioTap(); }, Qt::QueuedConnection);
    };
}

// Undoes installEngineHooks. An onAudioTap call that is already queued may still arrive
// afterwards; it finds tapWanted false and updates nothing.
void Window::removeEngineHooks()
{
    engine.outputReady = nullptr;
    {
        // The flag is cleared under the relay's mutex before the callback is replaced, so the
        // relay is already inactive when its target disappears.
        QMutexLocker lock(&engine.audioRelay->mutex);
        engine.audioRelay->active = false;
    }
    engine.audioRelay->set({});
    tapWanted = false;
    engine.audioTap = nullptr;
}

void Window::onAudioTap()
{
    // Cleared before the update, not after it: a buffer that arrives while the update runs can
    // then queue the next one. Clearing it afterwards would lose that request.
    tapPending = false;
    // Checked again because the output may have changed between the queuing and this call.
    if (tapWanted)
        updateMonitorOutput();
}

// Returns a copy of the first output with this id, or an empty object if there is none. Changes to
// the copy do not reach the project.
QJsonObject Window::outputById(const QString& id) const
{
    for (const QJsonValue& value : engine.project.value(QStringLiteral("outputs")).toArray()) {
        if (value.toObject().value(QStringLiteral("id")).toString() == id)
            return value.toObject();
    }
    return {};
}

// Only the width decides whether a format is known. Width 1920, height 1080 and fps "50" give
// "1920 × 1080 / 50 fps"; fps is read as text, the other two as integers.
QString Window::formatOutput(const QJsonObject& output)
{
    if (!output.contains(QStringLiteral("width")))
        return QStringLiteral("—");
    return QStringLiteral("%1 × %2 / %3 fps")
        .arg(output.value(QStringLiteral("width")).toInt())
        .arg(output.value(QStringLiteral("height")).toInt())
        .arg(output.value(QStringLiteral("fps")).toString());
}

// Central refresh of the picture path, on the GUI thread only. Blend and fade state go into the
// preview's compositor first, because the window's own sender later requests its picture from that
// same compositor; then exactly one of the two output paths is brought up to date.
void Window::updateMonitorOutput()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The counter lives in a dynamic property; before the first count it is missing and reads as
    // 0.
    if (PlaybackDiagnostics::active)
        setProperty("outputRouteUpdates", property("outputRouteUpdates").toULongLong() + 1);
    previewCanvas->compositor().setBlendFrame(engine.previousVideoFrame(), engine.blendProgress(), engine.transitionCacheKey(),
                                              engine.previousVideoOpacity());
    // The picture level follows every new frame, not only the throttled refresh: a GO shows its
    // first picture with the frame that starts the run, not up to a refresh later.
    previewCanvas->compositor().setFadeLevel(engine.videoOpacity());
    if (engine.runtime())
        updateRuntimeOutputs();
    else
        updateOwnOutputs();
}

// With a cue runtime the routes belong to runtimeOutputs. This method keeps the preview's
// composition current, updates the routes and shuts down the window's own sender and monitor.
void Window::updateRuntimeOutputs()
{
    tapWanted = false;
    const QJsonObject outputCue = engine.outputCue();
    QJsonObject layoutCue = outputCue;
    // Without an output cue the preview takes the layout of the selected cue. The index is checked
    // against both ends because nothing may be selected or the list may have shrunk.
    if (layoutCue.isEmpty() && engine.selectedIndex >= 0 && engine.selectedIndex < engine.cues.size())
        layoutCue = engine.cues.at(engine.selectedIndex).toObject();
    previewCanvas->compositor().setComposition(layoutOf(layoutCue), VideoLayout::configuredCanvas(layoutCue, engine.project));
    const bool embedded = runtimeOutputs.update(engine, outputIdOf(outputCue), previewCanvas);
    {
        // The flag is shared with the audio relay, hence the mutex. Pausing keeps the relay
        // active; only a stop closes it.
        QMutexLocker lock(&engine.audioRelay->mutex);
        engine.audioRelay->active = embedded && engine.playbackState() != QMediaPlayer::StoppedState;
    }
    // Repeated on each update, so a change from the own outputs to the runtime leaves no old
    // sender running. With externalActive false, deliverOutputImage also drops pictures that were
    // requested earlier.
    externalActive = false;
    externalOutput.configure({});
    if (monitorWindow)
        monitorWindow->hide();
}

// Without a cue runtime the window serves one output itself, either through the sender or through
// its monitor window. The preview's composition is set first, then the audio switches, then the
// chosen branch.
void Window::updateOwnOutputs()
{
    const QJsonObject outputCue = engine.outputCue();
    QJsonObject output = outputById(outputIdOf(outputCue));
    // After this insert the record is never empty, even if the lookup found nothing.
    // updateOwnMonitor therefore looks the output up again to learn whether it exists.
    output.insert(QStringLiteral("audioChannels"), cueAudioChannels(outputCue.value(QStringLiteral("audioMode")).toString()));
    QJsonObject layoutCue = outputCue;
    if (!engine.hasOutput())
        layoutCue = engine.selectedIndex >= 0 && engine.selectedIndex < engine.cues.size() ? engine.cues.at(engine.selectedIndex).toObject()
                                                                                             : QJsonObject();
    const QJsonObject layoutOutput = outputById(outputIdOf(layoutCue));
    QSize canvas = VideoLayout::configuredCanvas(layoutCue, engine.project);
    // For a monitor output the canvas is the real size of the screen. If the screen can't be
    // resolved, the configured canvas stays.
    if (layoutOutput.value(QStringLiteral("kind")).toString() == QLatin1String("Monitor")) {
        if (QScreen* screen = resolveMonitor(layoutOutput.value(QStringLiteral("monitorId")).toString()))
            canvas = screen->size();
    }
    previewCanvas->compositor().setComposition(layoutOf(layoutCue), canvas);

    const bool sender = engine.hasOutput() && RuntimeOutputs::isSenderKind(output.value(QStringLiteral("kind")).toString());
    // submitExternalFrame has the preview's compositor apply the layout, so the sender is told
    // that its pictures arrive composed.
    if (sender)
        output.insert(QStringLiteral("precomposed"), true);
    // An empty record is passed when the output is no sender, which takes the place of the former
    // configuration.
    externalOutput.configure(sender ? output : QJsonObject());
    externalActive = sender;
    previewCanvas->setOutputPreviewEnabled(sender);
    const bool embeddedAudio = output.value(QStringLiteral("embeddedAudio")).toBool();
    {
        QMutexLocker lock(&engine.audioRelay->mutex);
        engine.audioRelay->active = sender && embeddedAudio && engine.playbackState() != QMediaPlayer::StoppedState;
    }
    // The tap is wanted only for a sender with embedded audio and an active cue. The engine gets
    // the same value, so both sides agree on whether decoded buffers should trigger updates.
    tapWanted = sender && embeddedAudio && engine.activeIndex >= 0;
    engine.audioTapWanted = tapWanted;
    if (sender)
        updateOwnSender(outputCue, output);
    else
        updateOwnMonitor(outputCue, output);
}

// Runs for each refresh while a sender is in use. It settles who plays the audio, marks pictures
// of an older state as outdated, passes on the transport and then requests the next picture.
void Window::updateOwnSender(const QJsonObject& outputCue, const QJsonObject& output)
{
    // Embedded audio without a local mirror means the sound leaves through the sender alone. With
    // the mirror on, or without embedded audio, externalAudio stays false.
    const bool externalOnly = output.value(QStringLiteral("embeddedAudio")).toBool() && !output.value(QStringLiteral("localAudioMirror")).toBool();
    // The volume is reapplied only on a change, not on each refresh.
    if (engine.externalAudio != externalOnly) {
        engine.externalAudio = externalOnly;
        engine.applyVolume();
    }
    externalOutput.setLayout(layoutOf(outputCue));
    const qint64 generation = qint64(engine.playbackGeneration);
    const qint64 seeks = qint64(engine.seekCount);
    // A new playback run, a seek or a changed output record starts a new output generation, and
    // pictures still in progress for the old one are refused on delivery. If only the record
    // changed, for example its width, the held frame is kept and rendered again. After a new run
    // or a seek it is replaced by an empty frame, so the old position isn't sent under the new
    // generation.
    if (generation != lastPlaybackGeneration || seeks != lastSeekCount || output != lastOutputRecord) {
        const bool transportMoved = generation != lastPlaybackGeneration || seeks != lastSeekCount;
        lastPlaybackGeneration = generation;
        lastSeekCount = seeks;
        lastOutputRecord = output;
        previewCanvas->compositor().invalidateOutput(++outputGeneration);
        if (transportMoved)
            previewCanvas->compositor().acceptFrame(QVideoFrame());
    }
    TrackTransport* transport = engine.transport();
    // With a transport, the engine's state alone is not enough: while the transport is priming or
    // not yet playing, the sender is told that playback stands still.
    const bool playing = engine.playbackState() == QMediaPlayer::PlayingState && (!transport || (transport->state == QMediaPlayer::PlayingState && !transport->priming));
    // Master and cue gain are added in dB: master −6 and cue +2 give −4. A cue without gainDb
    // counts as 0.
    externalOutput.setTransport(engine.outputPosition(), playing, engine.playbackGeneration, engine.seekCount,
                                engine.masterDb + outputCue.value(QStringLiteral("gainDb")).toDouble(0.0), engine.muted,
                                engine.embeddedAudioSources());
    // Must follow the generation change above, since the request's token records the current
    // generation.
    submitExternalFrame();
    outputStatus = externalOutput.status();
    if (monitorWindow)
        monitorWindow->hide();
    // Forgetting the screen makes showOwnMonitor place the window anew when a monitor output
    // returns.
    monitorScreenId.clear();
}

// Takes over whenever no sender is in use, also when there is no output at all. It first gives the
// audio back to the local output, then shows or hides the monitor window.
void Window::updateOwnMonitor(const QJsonObject& outputCue, const QJsonObject& output)
{
    if (engine.externalAudio) {
        engine.externalAudio = false;
        engine.applyVolume();
    }
    const bool monitorKind = output.value(QStringLiteral("kind")).toString() == QLatin1String("Monitor");
    QScreen* screen = monitorKind ? resolveMonitor(output.value(QStringLiteral("monitorId")).toString()) : nullptr;
    // The output is looked up again because the record passed in carries an added audioChannels
    // entry and so never compares equal to an empty object.
    if (engine.hasOutput() && engine.hasVideo() && outputById(outputIdOf(outputCue)) != QJsonObject() && screen) {
        outputStatus.clear();
        showOwnMonitor(screen, outputCue);
        return;
    }
    if (monitorWindow)
        monitorWindow->hide();
    monitorScreenId.clear();
    // The message appears only if a cue has a monitor output whose screen is not found; otherwise
    // the status is cleared.
    outputStatus = engine.hasOutput() && monitorKind && !screen
        ? I18n::ui(QStringLiteral("Gewählter Monitor nicht verfügbar – Output neu zuordnen"))
        : QString();
}

void Window::showOwnMonitor(QScreen* screen, const QJsonObject& outputCue)
{
    // Created on first use and then only hidden and shown. The main window is its parent and
    // deletes it.
    if (!monitorWindow) {
        monitorWindow = new VideoCanvas(VideoRole::Monitor, this, Qt::Window | Qt::FramelessWindowHint);
        monitorWindow->setWindowTitle(QStringLiteral("Lumorin / Monitor Output"));
        monitorWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        // The controller's shortcuts don't reach this separate window, so Escape needs its own
        // shortcut here to stop playback.
        auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), monitorWindow);
        stop->setContext(Qt::WindowShortcut);
        connect(stop, &QShortcut::activated, this, [this] { engine.command(QStringLiteral("stop"), {}); });
    }
    monitorWindow->compositor().setComposition(layoutOf(outputCue), QSize(-1, -1));
    monitorWindow->compositor().setFadeLevel(engine.videoOpacity());
    monitorWindow->update();
    const QString identity = monitorIdentity(screen);
    // On later refreshes the window already stands on the right screen; composition and fade level
    // are updated above and the placement is skipped.
    if (identity == monitorScreenId && monitorWindow->isVisible())
        return;
    monitorScreenId = identity;
    // winId() forces the native window into existence; before that windowHandle() would be null in
    // the next line.
    monitorWindow->winId();
    monitorWindow->windowHandle()->setScreen(screen);
    monitorWindow->setGeometry(screen->geometry());
    monitorWindow->showFullScreen();
    // A window just placed takes the preview's current frame, so it needn't wait for the next one
    // to show a picture.
    monitorWindow->compositor().copyFrameFrom(previewCanvas->compositor());
}

void Window::submitExternalFrame()
{
    if (!engine.hasOutput() || !previewCanvas)
        return;
    const QJsonObject outputCue = engine.outputCue();
    const QJsonObject output = outputById(outputIdOf(outputCue));
    const auto& picture = previewCanvas->compositor().heldPicture();
    // −1 marks a request without a held picture; the time offset below is then skipped.
    qint64 mediaTimeUs = picture ? picture->startTime : -1;
    if (mediaTimeUs >= 0 && engine.transport()) {
        for (const QJsonValue& value : outputCue.value(QStringLiteral("mediaTracks")).toArray()) {
            const QJsonObject track = value.toObject();
            if (track.value(QStringLiteral("kind")).toString() == QLatin1String("video")) {
                // The time is in microseconds and the offset in milliseconds: a start time of
                // 2,000,000 with an offset of 500 gives 2,500,000. Only the first video track
                // counts.
                mediaTimeUs += qint64(track.value(QStringLiteral("offsetMs")).toDouble()) * 1000;
                break;
            }
        }
    }
    const QSize size(output.value(QStringLiteral("width")).toInt(1920), output.value(QStringLiteral("height")).toInt(1080));
    const bool alpha = output.value(QStringLiteral("kind")).toString() == QLatin1String("NDI");
    // The token freezes the state at the time of the request. The finished picture brings it back
    // to deliverOutputImage for comparison.
    const GpuOutputToken token{ mediaTimeUs, outputGeneration, engine.playbackGeneration, engine.seekCount };
    previewCanvas->compositor().requestOutput(size, layoutOf(outputCue), engine.videoOpacity(), alpha, token);
}

// The picture arrives some time after its request. It is passed on only if the sender is still
// active and all three counters match; one requested in generation 7 is dropped once generation 8
// has begun.
void Window::deliverOutputImage(const QImage& image, const GpuOutputToken& token, qint64 latencyUs)
{
    if (!externalActive || !engine.hasOutput() || token.generation != outputGeneration
        || token.playbackGeneration != engine.playbackGeneration || token.seekCount != engine.seekCount)
        return;
    externalOutput.submit(image, 1.0, token.mediaTimeUs, latencyUs);
}

// A monitor route is asked whether its compositor has prepared the frame. Other routes are ready
// once the generation they delivered is the current one.
bool Window::routePrepared(const RuntimeOutputs::Route& route) const
{
    if (route.isMonitor())
        return route.compositor->framePrepared(route.frame);
    return route.deliveredGeneration == route.generation;
}

// The cue runtime holds a new pass until this is true for its output: every preparing route has
// its frame, every visible start-up frame was shown, and the pass's own route is prepared.
bool Window::outputReady(const QString& outputId)
{
    // A cue without an output has nothing to wait for.
    if (outputId.isEmpty())
        return true;
    // Held for the whole check, because the loops read the routes and also change their start-up
    // frames.
    QMutexLocker lock(&runtimeOutputs.mutex);
    const auto own = runtimeOutputs.routes.find(outputId);
    if (own == runtimeOutputs.routes.end() || !own->second->frame.isValid())
        return false;
    for (const auto& [id, route] : runtimeOutputs.routes) {
        if (route->preparing && route->frame.isValid() && !routePrepared(*route))
            return false;
    }
    // This loop changes state: a start-up frame that was shown, or whose route is invisible, is
    // released at once. If a later route returns false, the next call doesn't wait for or count
    // the released ones again.
    for (const auto& [id, route] : runtimeOutputs.routes) {
        if (!route->warmFrame.isValid())
            continue;
        if (!route->isVisible()) {
            route->warmFrame = QVideoFrame();
        } else if (!route->compositor->framePrepared(route->warmFrame)) {
            return false;
        } else {
            route->warmFrame = QVideoFrame();
            ++route->startupWarmCompletions;
        }
    }
    return routePrepared(*own->second);
}

// The outputId matters only with a cue runtime, where an empty one stands for the current output
// cue. If no route matches, the record holds just the fields added here. Without a runtime the
// single own output is reported.
QJsonObject Window::externalOutputStatistics(const QString& outputId)
{
    QJsonObject record;
    if (engine.runtime()) {
        const QString wanted = outputId.isEmpty() ? outputIdOf(engine.outputCue()) : outputId;
        for (const QJsonValue& value : runtimeOutputs.statistics(true)) {
            if (value.toObject().value(QStringLiteral("outputId")).toString() == wanted)
                record = value.toObject();
        }
        record.insert(QStringLiteral("active"), engine.playbackState() != QMediaPlayer::StoppedState);
        record.insert(QStringLiteral("previewFrames"), qint64(previewCanvas->compositor().acceptedFrames));
        record.insert(QStringLiteral("gpuOutput"), record.value(QStringLiteral("renderer")));
        record.insert(QStringLiteral("primaryPreviewShared"),
                      previewCanvas->compositor().outputStatistics().value(QStringLiteral("sharedOutputPreview")));
        record.insert(QStringLiteral("previewCpuConversions"), qint64(previewCanvas->compositor().imageConversions));
        return record;
    }
    record = externalOutput.statistics(true);
    record.insert(QStringLiteral("active"), externalActive);
    record.insert(QStringLiteral("previewFrames"), qint64(previewCanvas->compositor().acceptedFrames));
    record.insert(QStringLiteral("gpuOutput"), previewCanvas->compositor().outputStatistics());
    return record;
}
