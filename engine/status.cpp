#include "engine/engine.h"

#include "engine/playbackbackend.h"
#include "engine/runtimebackend.h"
#include "runtime/cueruntime.h"

// The read side of the engine's playback: what the window, the outputs, DMX, MIDI and the HTTP
// API ask instead of looking at the player, the transport or the runtime themselves.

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

} // namespace

StatusSnapshot Engine::snapshot() const
{
    StatusSnapshot status;
    status.state = playbackState();
    status.armedIndex = readyIndex();
    status.selectedIndex = backEnd->shownIndex();
    status.inspectedIndex = selectedIndex;
    status.cues = statusCueList(status.armedIndex);
    status.runningInstances = runningInstances();
    status.activeIndex = activeIndex;
    status.cueName = cueName(cues, status.selectedIndex);
    status.activeCueName = cueName(cues, activeIndex);
    status.positionMs = position();
    status.durationMs = duration();
    status.masterDb = masterDb;
    status.muted = muted;
    status.error = lastError;
    status.dmx = dmxStatus;
    status.midi = midiStatus;
    return status;
}

// The status record, with the sound cards' state asked of them at this moment: a show whose
// cards have no sound server runs silent, and the status names why for as long as it lasts.
QJsonObject Engine::state() const
{
    QJsonObject record = snapshot().toJson();
    record.insert(QStringLiteral("soundCards"), runtime() ? runtime()->soundCards->state()
                                                          : QJsonObject { { QStringLiteral("state"), QStringLiteral("none") },
                                                                          { QStringLiteral("error"), QString() } });
    return record;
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
    return backEnd->state();
}

int Engine::readyIndex() const
{
    return backEnd->readyIndex();
}

bool Engine::cueRunning(int index) const
{
    return backEnd->cueRunning(index);
}

qint64 Engine::position() const
{
    return backEnd->position();
}

qint64 Engine::outputPosition() const
{
    return backEnd->outputPosition();
}

qint64 Engine::duration() const
{
    return backEnd->duration();
}

ThreadedPlayer* Engine::mediaPlayer() const
{
    return backEnd->mediaPlayer();
}

void Engine::setPrimaryVideoSink(QVideoSink* sink)
{
    backEnd->setVideoSink(sink);
}

QJsonObject Engine::outputCue() const
{
    return backEnd->outputCue();
}

bool Engine::hasOutput() const
{
    return backEnd->hasOutput();
}

QVideoFrame Engine::previousVideoFrame() const
{
    return backEnd->previousVideoFrame();
}

double Engine::previousVideoOpacity() const
{
    return backEnd->previousVideoOpacity();
}

double Engine::blendProgress() const
{
    return backEnd->blendProgress();
}

QString Engine::transitionCacheKey() const
{
    return backEnd->transitionCacheKey();
}

QJsonArray Engine::runningInstances() const
{
    return backEnd->runningInstances();
}

QJsonArray Engine::markerTimelines() const
{
    return backEnd->markerTimelines();
}

QList<CueOutputFrame> Engine::outputFrames() const
{
    return backEnd->outputFrames();
}

// The one place that picks the back end: the own player until the cue runtime is enabled,
// then the runtime for good. A transport the own player still holds stays with the engine.
void Engine::enableCueRuntime()
{
    if (!runtime())
        backEnd = std::make_unique<RuntimeBackEnd>(*this);
}
