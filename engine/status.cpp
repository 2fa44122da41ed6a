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

} // namespace

StatusSnapshot Engine::snapshot() const
{
    StatusSnapshot status;
    status.state = playbackState();
    status.armedIndex = readyIndex();
    status.selectedIndex = backEnd->shownIndex();
    status.inspectedIndex = selectedIndex;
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
    status.cueRecords = cues;
    status.running = backEnd->runningCues();
    if (runtime())
        status.soundCards = runtime()->soundCards->state();
    return status;
}

QJsonObject Engine::state() const
{
    return snapshot().toJson();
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
