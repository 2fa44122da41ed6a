#include "engine/engine.h"

#include "engine/tracktransport.h"
#include "runtime/cueruntime.h"

#include <QVideoSink>

// The read side of the engine's own playback: what the window, the outputs, DMX, MIDI and the
// HTTP API ask instead of looking at the player or the transport themselves.

namespace {

bool validIndex(int index, const QJsonArray& list)
{
    return index >= 0 && index < list.size();
}

QString cueName(const QJsonArray& cues, int index)
{
    return validIndex(index, cues) ? cues.at(index).toObject().value(QStringLiteral("name")).toString() : QString();
}

// A cue as remote controllers see it: no media path, proxy path or merged linked item leaves
// the engine, since those would disclose the operator's file system over the network.
QJsonObject statusCue(QJsonObject cue, bool ready, bool running)
{
    cue.remove(QStringLiteral("mediaPath"));
    cue.remove(QStringLiteral("linkedItems"));
    if (cue.contains(QStringLiteral("proxy"))) {
        QJsonObject proxy = cue.value(QStringLiteral("proxy")).toObject();
        proxy.remove(QStringLiteral("path"));
        cue.insert(QStringLiteral("proxy"), proxy);
    }
    if (cue.contains(QStringLiteral("mediaTracks"))) {
        QJsonArray tracks;
        for (const QJsonValue& item : cue.value(QStringLiteral("mediaTracks")).toArray()) {
            QJsonObject track = item.toObject();
            track.remove(QStringLiteral("mediaPath"));
            tracks.append(track);
        }
        cue.insert(QStringLiteral("mediaTracks"), tracks);
    }
    cue.insert(QStringLiteral("ready"), ready);
    cue.insert(QStringLiteral("running"), running);
    return cue;
}

QString stateText(QMediaPlayer::PlaybackState state)
{
    switch (state) {
    case QMediaPlayer::PlayingState:
        return QStringLiteral("playing");
    case QMediaPlayer::PausedState:
        return QStringLiteral("paused");
    default:
        return QStringLiteral("stopped");
    }
}

} // namespace

QJsonObject Engine::state() const
{
    const QMediaPlayer::PlaybackState playback = playbackState();
    const int ready = readyIndex();
    const int shown = runtime ? ready : selectedIndex;
    const QJsonArray statusCueArray = statusCueList(ready);
    return QJsonObject {
        { QStringLiteral("apiVersion"), QStringLiteral("v1") },
        { QStringLiteral("version"), QStringLiteral("0.1.28") },
        { QStringLiteral("playerId"), 1 },
        { QStringLiteral("selectedIndex"), shown },
        { QStringLiteral("inspectedIndex"), selectedIndex },
        { QStringLiteral("armedIndex"), ready },
        { QStringLiteral("runningInstances"), runningInstances() },
        { QStringLiteral("activeIndex"), activeIndex },
        { QStringLiteral("cueName"), cueName(cues, shown) },
        { QStringLiteral("activeCueName"), cueName(cues, activeIndex) },
        { QStringLiteral("state"), stateText(playback) },
        { QStringLiteral("positionMs"), position() },
        { QStringLiteral("durationMs"), duration() },
        { QStringLiteral("masterDb"), masterDb },
        { QStringLiteral("muted"), muted },
        { QStringLiteral("error"), lastError },
        { QStringLiteral("dmx"), dmxStatus },
        { QStringLiteral("midi"), midiStatus },
        { QStringLiteral("cues"), statusCueArray },
    };
}

// Copying every cue record for every status request cost a show of a hundred cues more than
// the rest of the request. The status cues are kept with the list they came from: while the
// list is the same (a comparison that costs nothing while the two still share their data, and
// compares content after an edit) only the cues whose ready or running answer changed are
// patched. Members of the engine are edited in place without notice, so nothing but the content
// decides.
QJsonArray Engine::statusCueList(int ready) const
{
    if (cues != statusCueSource || statusCues.size() != cues.size()) {
        statusCueSource = cues;
        statusCues = QJsonArray();
        statusRunning.clear();
        for (int index = 0; index < cues.size(); ++index) {
            const bool running = cueRunning(index);
            statusCues.append(statusCue(cues.at(index).toObject(), index == ready, running));
            statusRunning.append(running);
        }
        statusReady = ready;
        return statusCues;
    }
    for (int index = 0; index < cues.size(); ++index) {
        const bool running = cueRunning(index);
        if (running == statusRunning.at(index) && (index == ready) == (index == statusReady))
            continue;
        QJsonObject cue = statusCues.at(index).toObject();
        cue.insert(QStringLiteral("ready"), index == ready);
        cue.insert(QStringLiteral("running"), running);
        statusCues.replace(index, cue);
        statusRunning[index] = running;
    }
    statusReady = ready;
    return statusCues;
}

QMediaPlayer::PlaybackState Engine::playbackState() const
{
    if (runtime)
        return runtime->state();
    return transport ? transport->state : player.playbackState();
}

int Engine::readyIndex() const
{
    if (runtime)
        return runtime->readyIndex();
    if (activeIndex < 0 || playbackState() == QMediaPlayer::StoppedState)
        return selectedIndex;
    return activeIndex + 1 < cues.size() ? activeIndex + 1 : -1;
}

bool Engine::cueRunning(int index) const
{
    if (runtime)
        return runtime->running(index);
    return index == activeIndex && playbackState() != QMediaPlayer::StoppedState;
}

qint64 Engine::position() const
{
    if (runtime)
        return runtime->position();
    return transport ? transport->currentMs() : player.position();
}

qint64 Engine::outputPosition() const
{
    if (runtime)
        return runtime->now();
    return position();
}

qint64 Engine::duration() const
{
    if (runtime)
        return runtime->duration();
    return transport ? transport->rangeMs : player.duration();
}

QMediaPlayer* Engine::mediaPlayer() const
{
    if (runtime && runtime->mediaPlayer())
        return runtime->mediaPlayer();
    return const_cast<QMediaPlayer*>(&player);
}

void Engine::setPrimaryVideoSink(QVideoSink* sink)
{
    if (runtime) {
        runtime->setVideoSink(sink);
        return;
    }
    player.setVideoSink(sink);
}

QJsonObject Engine::outputCue() const
{
    if (runtime)
        return runtime->outputCue();
    return validIndex(activeIndex, cues) ? cues.at(activeIndex).toObject() : QJsonObject();
}

bool Engine::hasOutput() const
{
    if (runtime)
        return !runtime->lastCue.isEmpty();
    return activeIndex >= 0;
}

QVideoFrame Engine::previousVideoFrame() const
{
    if (runtime)
        return runtime->previousVideoFrame();
    return QVideoFrame();
}

double Engine::previousVideoOpacity() const
{
    if (runtime)
        return runtime->previousVideoOpacity();
    return 1.0;
}

double Engine::blendProgress() const
{
    if (runtime)
        return runtime->blendProgress();
    return 1.0;
}

QString Engine::transitionCacheKey() const
{
    if (runtime)
        return runtime->transitionCacheKey();
    return QString();
}

QJsonArray Engine::runningInstances() const
{
    if (runtime)
        return runtime->instances();
    return QJsonArray();
}

QJsonArray Engine::markerTimelines() const
{
    if (runtime)
        return runtime->markerTimelines();
    return QJsonArray();
}

QList<CueOutputFrame> Engine::outputFrames() const
{
    return runtime ? runtime->outputFrames() : QList<CueOutputFrame>();
}

void Engine::enableCueRuntime()
{
    if (!runtime)
        runtime = new CueRuntime(*this);
}
