#pragma once

#include "engine/statussnapshot.h"
#include "runtime/cueoutputframe.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMediaPlayer>
#include <QString>
#include <QVideoFrame>

class CueRuntime;
class QVideoSink;
class ThreadedPlayer;

// What plays an engine's cues: the engine's own player with its track transport
// (OwnPlayerBackEnd), or the cue runtime with its runs (RuntimeBackEnd). The engine starts
// with its own player and switches once, in Engine::enableCueRuntime; every command, document
// hook and read accessor of the engine that depends on what plays goes through here, so no
// caller has to ask. GUI thread only.
class PlaybackBackEnd
{
public:
    virtual ~PlaybackBackEnd() = default;

    // The transport actions of Engine::command ("play", "pause", "resume", "stop", "seek",
    // "next", "previous"; anything else is an unknown command), with lastError cleared.
    virtual bool command(const QString& action, const QJsonObject& arguments) = 0;
    virtual void stop() = 0;
    virtual void applyVolume() = 0;

    // The document has moved under the back end: the selection, added or removed cues, or a
    // whole new document (new, load, collect).
    virtual void cueSelected(int index) = 0;
    virtual void cuesAdded(int first) = 0;
    virtual void removingCues(const QList<int>& indexes, bool activeRemoved) = 0;
    virtual void cuesRemoved(bool readyRemoved) = 0;
    virtual void documentReplaced() = 0;

    // The read side behind Engine::state and the accessors of the same names.
    virtual int shownIndex() const = 0;
    virtual QMediaPlayer::PlaybackState state() const = 0;
    virtual int readyIndex() const = 0;
    virtual bool cueRunning(int index) const = 0;
    // The same answer for every cue at once, at the cost of the runs alone.
    virtual RunningCues runningCues() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 outputPosition() const = 0;
    virtual qint64 duration() const = 0;
    virtual ThreadedPlayer* mediaPlayer() const = 0;
    virtual void setVideoSink(QVideoSink* sink) = 0;
    virtual QJsonObject outputCue() const = 0;
    virtual bool hasOutput() const = 0;
    virtual double videoOpacity() const = 0;
    virtual bool hasVideo() const = 0;
    virtual QJsonArray audioSources() const = 0;
    virtual QVideoFrame previousVideoFrame() const = 0;
    virtual double previousVideoOpacity() const = 0;
    virtual double blendProgress() const = 0;
    virtual QString transitionCacheKey() const = 0;
    virtual QJsonArray runningInstances() const = 0;
    virtual QJsonArray markerTimelines() const = 0;
    virtual QList<CueOutputFrame> outputFrames() const = 0;

    // Where the sound-card routing's clock stands: the position and whether it runs.
    struct RoutingClock
    {
        qint64 positionMs = 0;
        bool playing = false;
    };
    virtual RoutingClock routingClock() const = 0;

    // The cue runtime behind this back end, or null for the own player.
    virtual CueRuntime* runtime() const = 0;
};
