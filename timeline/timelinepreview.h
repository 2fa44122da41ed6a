#pragma once

#include "engine/engine.h"

#include <QJsonObject>

class QVideoSink;

// The timeline editor's private preview: a parentless engine without cue runtime that holds a
// copy of the show's project, cue defaults and project path and exactly one cue, the one being
// edited, and plays it from its own player or track transport. Nothing here reaches the show's
// engine or writes a project file: the editor writes its cue back only on Save.
//
// Going away stops the preview's playback first, so its players, decoders and sound-card
// streams are released before any widget that showed or drove them goes. GUI thread only.
class TimelinePreview
{
public:
    TimelinePreview(const Engine& show, const QJsonObject& cue);
    ~TimelinePreview();
    TimelinePreview(const TimelinePreview&) = delete;
    TimelinePreview& operator=(const TimelinePreview&) = delete;

    Engine& engine() { return preview; }
    QJsonObject cue() const;

    bool loaded() const { return preview.activeIndex == 0; }
    bool playing() const { return preview.playbackState() == QMediaPlayer::PlayingState; }
    bool stopped() const { return preview.playbackState() == QMediaPlayer::StoppedState; }

    // Pause while playing; otherwise load the cue when needed, move the playhead into the cue's
    // timeline bounds [timelineInMs, outMs] and resume there. False only when the cue could not
    // be loaded; the engine's lastError then says why and the playhead is left alone.
    bool toggle(qint64& playheadMs, qint64 outMs);
    // Stops and unloads: the next toggle loads the cue again.
    void stop();
    // Moves a loaded preview to the playhead; an unloaded one stays where it is.
    void seek(qint64 playheadMs);
    // While playing: parks the preview on the out point once it reaches it and returns where it
    // stands; -1 while it does not play.
    qint64 follow(qint64 outMs);
    // The cue's level, master and mute, and on the single player the first audio track's fades at
    // the playhead. Set anew on every call, so the fade factor never accumulates.
    void applyLevels(double playheadMs, qint64 lengthMs);
    void setVideoSink(QVideoSink* sink) { preview.setPrimaryVideoSink(sink); }

    // The gain of the fades of the first track of `kind` at timeline time p (ms): rising over
    // fadeInMs from its in point, falling to 0 over fadeOutMs before its out point (which is
    // `lengthMs` when the track has none), both on the timeline (source time plus offsetMs).
    static double fadeGain(const QJsonObject& cue, const QString& kind, double p, qint64 lengthMs);

private:
    Engine preview;
};
