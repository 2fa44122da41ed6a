#include "engine/engine.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/playbackbackend.h"
#include "engine/tracktransport.h"
#include "output/floataudioformat.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int AudioTailMs = 120;

void disableRelay(DecodedAudioRelay& relay)
{
    QMutexLocker lock(&relay.mutex);
    relay.active = false;
}

void clearTransportHooks(TrackTransport* transport)
{
    transport->onAudio = {};
    transport->onRoutedAudio = {};
    transport->onChanged = {};
    transport->onError = {};
}

// Cuts a released transport's players off from it at once, although the object itself is
// deleted later: none of its decoded audio may reach the engine's hooks after the stop.
void detachTransportAudio(TrackTransport* transport)
{
    for (const TrackTransport::Lane& lane : std::as_const(transport->lanes)) {
        QObject::disconnect(lane.player, nullptr, transport, nullptr);
        // A lent player gets its owner's format back from its owner.
        if (lane.player->parent() == transport)
            lane.player->setAudioBufferFormat({});
    }
}

// The holder keeps the transport until its deferred deletion, or deletes it when it goes first.
void deleteTransportLater(QObject* holder, TrackTransport* transport)
{
    // Tearing down decoders can take long; while a measurement runs that cost is recorded.
    if (PlaybackDiagnostics::active.load()) {
        auto* deletion = new PlaybackDiagnostics::DeferredDeletion(holder, transport, QStringLiteral("transport.release"));
        deletion->deleteLater();
    } else {
        transport->setParent(holder);
        transport->deleteLater();
    }
}

void record(const QString& operation, const QJsonObject& extra = {})
{
    PlaybackDiagnostics::add(operation, PlaybackDiagnostics::nowUs(), 0, extra);
}

double cueGain(const Engine& engine)
{
    const int index = engine.activeIndex >= 0 ? engine.activeIndex : engine.selectedIndex;
    if (index < 0 || index >= engine.cues.size())
        return 0.0;
    return CuePlayback::number(engine.cues.at(index).toObject(), QStringLiteral("gainDb"), 0.0);
}

double number(const QJsonObject& record, const char* key, double fallback)
{
    return CuePlayback::number(record, QString::fromLatin1(key), fallback);
}

// Fade level of a video track at timeline position `position`.
double trackOpacity(const QJsonObject& track, qint64 position, qint64 durationMs)
{
    if (CuePlayback::boolean(track, QStringLiteral("hidden"), false))
        return 0.0;
    const QJsonObject settings = track.value(QStringLiteral("settings")).toObject();
    const double local = double(position) - number(track, "offsetMs", 0.0);
    const double in = number(settings, "inMs", 0.0);
    const double out = number(settings, "outMs", double(durationMs));
    if (local < in || local >= out)
        return 0.0;
    const double fadeIn = number(settings, "fadeInMs", 0.0);
    const double fadeOut = number(settings, "fadeOutMs", 0.0);
    const double a = fadeIn > 0 ? (local - in) / fadeIn : 1.0;
    const double b = fadeOut > 0 ? (out - local) / fadeOut : 1.0;
    const double result = std::min({ a, b, 1.0 });
    return result > 0 ? result : 0.0;
}

bool isVideoTrack(const QJsonObject& track)
{
    return track.value(QStringLiteral("kind")).toString() == QLatin1String("video");
}

} // namespace

void Engine::stopPlayback()
{
    backEnd->stop();
}

// The stop before a new playback shuts the relay against the old playback's last buffers, but
// a relay its consumer had open stays open for the new one: its player starts on its own thread,
// and its first buffers may come before this play returns. A pass that holds its head from
// them would otherwise start without its first buffer and never count its head as held.
void Engine::stopForNextPlayback()
{
    const bool relayOpen = audioRelay->enabled();
    stopPlayback();
    if (relayOpen) {
        QMutexLocker lock(&audioRelay->mutex);
        audioRelay->active = true;
    }
}

void Engine::stopPlayer()
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("decoder.stop"), QString(), 10000);
    audioRouting.stop();
    playingProxy = false;
    transportRetained = false;
    if (endingStop && externalAudio && ownTransport) {
        if (ownTransport->holdAtEnd) {
            holdAudioTail();
            return;
        }
        if (pauseAtEnd && ownTransport->pauseAtEnd) {
            retainTransport();
            return;
        }
    }
    disableRelay(*audioRelay);
    ++playbackGeneration;
    if (ownTransport)
        releaseTransport();
    restorePlayerOutputs();
}

// The natural end of a pass that feeds external outputs: the transport keeps delivering
// decoded audio for a short while so that the outputs receive the very end of the sound.
void Engine::holdAudioTail()
{
    TrackTransport* held = ownTransport.get();
    held->timer.stop();
    if (!pauseAtEnd)
        clearTransportHooks(held);
    ++playbackGeneration;
    record(QStringLiteral("decoder.audio_tail"), QJsonObject { { QStringLiteral("maximumMs"), AudioTailMs } });
    const bool retain = pauseAtEnd;
    QTimer::singleShot(AudioTailMs, Qt::PreciseTimer, held, [this, held, retain] { finishAudioTail(held, retain); });
}

void Engine::finishAudioTail(TrackTransport* held, bool retain)
{
    // A play within the tail has replaced the transport; the new one is not ours to touch.
    if (ownTransport.get() != held)
        return;
    disableRelay(*audioRelay);
    if (retain) {
        held->pause();
        transportRetained = true;
        record(QStringLiteral("transport.retained"));
        return;
    }
    releaseTransport();
    restorePlayerOutputs();
}

void Engine::retainTransport()
{
    disableRelay(*audioRelay);
    ++playbackGeneration;
    ownTransport->timer.stop();
    ownTransport->pause();
    transportRetained = true;
    record(QStringLiteral("transport.retained"));
}

void Engine::releaseTransport()
{
    TrackTransport* released = ownTransport.release();
    clearTransportHooks(released);
    released->stop();
    detachTransportAudio(released);
    deleteTransportLater(&releasedTransports, released);
}

void Engine::restorePlayerOutputs()
{
    player.stop();
    audioOutput.enabled = !externalAudio;
    player.setAudioOutput(audioOutput);
    player.setPlayedTracks(PlayedTracks::All);
    player.setAudioBufferFormat(floatAudioFormat(2));
    connectPlayerAudio();
}

void Engine::applyVolume()
{
    backEnd->applyVolume();
}

void Engine::applyPlayerVolume()
{
    const double gain = cueGain(*this);
    const bool routing = audioRouting.active();
    if (ownTransport) {
        ownTransport->muted = muted;
        ownTransport->levelDb = gain + masterDb;
        ownTransport->routedAudio = externalAudio || routing;
        ownTransport->holdAtEnd = holdAtEnd && externalAudio;
        ownTransport->pauseAtEnd = pauseAtEnd && externalAudio;
        ownTransport->update(false);
        return;
    }
    audioOutput.enabled = !(externalAudio || routing);
    audioOutput.muted = externalAudio || routing || muted || masterDb <= -60.0;
    const double linear = std::pow(10.0, (gain + masterDb) / 20.0);
    audioOutput.volume = float(linear > 0 ? std::min(linear, 1.0) : 0.0);
    player.setAudioOutput(audioOutput);
}

double Engine::videoOpacity() const
{
    return backEnd->videoOpacity();
}

bool Engine::hasVideo() const
{
    return backEnd->hasVideo();
}

double Engine::playerVideoOpacity() const
{
    if (ownTransport) {
        if (ownTransport->priming)
            return 0.0;
        for (const TrackTransport::Lane& lane : ownTransport->lanes) {
            if (isVideoTrack(lane.track))
                return trackOpacity(lane.track, ownTransport->currentMs(), lane.durationMs);
        }
        return 1.0;
    }
    if (playingProxy && activeIndex >= 0 && activeIndex < cues.size()) {
        const QJsonObject cue = cues.at(activeIndex).toObject();
        for (const QJsonValue& item : cue.value(QStringLiteral("mediaTracks")).toArray()) {
            const QJsonObject track = item.toObject();
            if (!isVideoTrack(track))
                continue;
            const qint64 duration = CuePlayback::integer(track, QStringLiteral("imageDurationMs"),
                CuePlayback::integer(track, QStringLiteral("sourceDurationMs"),
                    CuePlayback::integer(cue, QStringLiteral("durationMs"), 0)));
            return trackOpacity(track, player.position(), duration);
        }
    }
    return 1.0;
}

bool Engine::playerHasVideo() const
{
    if (ownTransport) {
        for (const TrackTransport::Lane& lane : ownTransport->lanes) {
            if (isVideoTrack(lane.track))
                return true;
        }
    }
    return player.hasVideo();
}
