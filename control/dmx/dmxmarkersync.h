#pragma once

#include "control/dmx/dmxmixer.h"
#include "control/markerpassfollower.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What the marker sync reads of the player on one tick; the runtime fills it from the engine.
struct DmxPlayback
{
    bool cueRuntime = false; // the cue runtime is on: passes publish marker timelines
    qint64 generation = 0; // playback generation: changes with every new play
    qint64 seekCount = 0;

    // With the cue runtime: one marker timeline record per live pass, and the output clock.
    QJsonArray markerTimelines;
    qint64 outputPositionMs = 0;

    // Without it: whether the engine's own player plays its active cue (a paused player
    // counts as playing), that cue and its position, and whether that position moves on by
    // itself (not while the player is paused or stands between its reports).
    bool playing = false;
    QJsonObject cue;
    qint64 positionMs = 0;
    bool positionRuns = false;

    // The clock the marker schedule runs on in either mode.
    qint64 clockMs() const { return cueRuntime ? outputPositionMs : positionMs; }
    // Whether that clock runs, so that the schedule's next change can be timed on it.
    bool clockRuns() const { return cueRuntime || positionRuns; }
};

// Keeps the DMX marker schedule in step with what plays. With the cue runtime each pass's
// markers are queued once when the pass appears and stopped when it goes; without it the
// playing cue's markers are restarted on a new play, a seek or a loop. Markers skipped by a
// seek are never fired late; a loop or a new play fires them again. GUI thread only.
class DmxMarkerSync
{
public:
    // One tick: brings the mixer's schedule up to date and advances it to the player's clock.
    // reset says whether stopping zeroes the levels ("stopMode" "Reset").
    void sync(DmxMixer& mixer, const DmxPlayback& playback, bool reset);

    // After a reconfiguration: the single-player schedule is rebuilt on the next tick, while
    // passes already known are not queued again.
    void forgetCue();

private:
    void syncPasses(DmxMixer& mixer, const DmxPlayback& playback, bool reset);
    void syncCue(DmxMixer& mixer, const DmxPlayback& playback, bool reset);
    qint64 restartPoint(DmxMixer& mixer, const DmxPlayback& playback, const QString& id, bool reset) const;

    qint64 seenGeneration = 0;
    qint64 seenSeekCount = 0;
    QString cueId;
    qint64 lastPositionMs = -1;
    MarkerPassFollower passes;
    bool cueStarted = false;
};
