#include "engine/engine.h"

#include "engine/tracktransport.h"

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
QJsonObject statusCue(QJsonObject cue)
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
    QJsonArray statusCues;
    for (int index = 0; index < cues.size(); ++index) {
        QJsonObject cue = statusCue(cues.at(index).toObject());
        cue.insert(QStringLiteral("ready"), index == ready);
        cue.insert(QStringLiteral("running"), cueRunning(index));
        statusCues.append(cue);
    }
    return QJsonObject {
        { QStringLiteral("apiVersion"), QStringLiteral("v1") },
        { QStringLiteral("version"), QStringLiteral("0.1.28") },
        { QStringLiteral("playerId"), 1 },
        { QStringLiteral("selectedIndex"), selectedIndex },
        { QStringLiteral("inspectedIndex"), selectedIndex },
        { QStringLiteral("armedIndex"), ready },
        { QStringLiteral("runningInstances"), runningInstances() },
        { QStringLiteral("activeIndex"), activeIndex },
        { QStringLiteral("cueName"), cueName(cues, selectedIndex) },
        { QStringLiteral("activeCueName"), cueName(cues, activeIndex) },
        { QStringLiteral("state"), stateText(playback) },
        { QStringLiteral("positionMs"), position() },
        { QStringLiteral("durationMs"), duration() },
        { QStringLiteral("masterDb"), masterDb },
        { QStringLiteral("muted"), muted },
        { QStringLiteral("error"), lastError },
        { QStringLiteral("dmx"), dmxStatus },
        { QStringLiteral("midi"), midiStatus },
        { QStringLiteral("cues"), statusCues },
    };
}

QMediaPlayer::PlaybackState Engine::playbackState() const
{
    return transport ? transport->state : player.playbackState();
}

int Engine::readyIndex() const
{
    if (activeIndex < 0 || playbackState() == QMediaPlayer::StoppedState)
        return selectedIndex;
    return activeIndex + 1 < cues.size() ? activeIndex + 1 : -1;
}

bool Engine::cueRunning(int index) const
{
    return index == activeIndex && playbackState() != QMediaPlayer::StoppedState;
}

qint64 Engine::position() const
{
    return transport ? transport->currentMs() : player.position();
}

qint64 Engine::outputPosition() const
{
    return position();
}

qint64 Engine::duration() const
{
    return transport ? transport->rangeMs : player.duration();
}

QMediaPlayer* Engine::mediaPlayer() const
{
    return const_cast<QMediaPlayer*>(&player);
}

void Engine::setPrimaryVideoSink(QVideoSink* sink)
{
    player.setVideoSink(sink);
}

QJsonObject Engine::outputCue() const
{
    return validIndex(activeIndex, cues) ? cues.at(activeIndex).toObject() : QJsonObject();
}

bool Engine::hasOutput() const
{
    return activeIndex >= 0;
}

QVideoFrame Engine::previousVideoFrame() const
{
    return QVideoFrame();
}

double Engine::previousVideoOpacity() const
{
    return 1.0;
}

double Engine::blendProgress() const
{
    return 1.0;
}

QString Engine::transitionCacheKey() const
{
    return QString();
}

QJsonArray Engine::runningInstances() const
{
    return QJsonArray();
}

QJsonArray Engine::markerTimelines() const
{
    return QJsonArray();
}
