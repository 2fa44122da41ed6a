/*
 * Drives the mixer from what the player reports on each tick, in one of two modes picked by
 * cueRuntime. Both compare the generation and seek count with those seen last, rebuild or drop
 * schedules when they differ, and then advance the mixer on their own clock. The two modes share
 * those remembered counters.
 */
#include "control/dmx/dmxmarkersync.h"

#include "engine/cueplayback.h"

namespace {

QString textOf(const QJsonValue& value)
{
    return value.toVariant().toString();
}

qint64 whole(const QJsonObject& record, const char* key)
{
    return CuePlayback::integer(record, QLatin1String(key), 0);
}

}

void DmxMarkerSync::sync(DmxMixer& mixer, const DmxPlayback& playback, bool reset)
{
    if (playback.cueRuntime)
        syncPasses(mixer, playback, reset);
    else
        syncCue(mixer, playback, reset);
}

void DmxMarkerSync::forgetCue()
{
    cueStarted = false;
    cueId.clear();
}

void DmxMarkerSync::syncPasses(DmxMixer& mixer, const DmxPlayback& playback, bool reset)
{
    // Stopping the mixer drops the events of passes that are still live, so the follower must
    // forget them too, or it would go on treating them as queued.
    if (playback.generation != seenGeneration || playback.seekCount != seenSeekCount) {
        mixer.stop(reset);
        passes.forget();
        seenGeneration = playback.generation;
        seenSeekCount = playback.seekCount;
    }
    const MarkerPassFollower::Changes changes = passes.follow(playback.markerTimelines);
    for (const MarkerPassFollower::Joined& pass : changes.joined)
        mixer.enqueue(pass.record.value(QStringLiteral("markers")).toArray(), whole(pass.record, "offsetMs"), pass.fromMs,
                      whole(pass.record, "endMs"), pass.id);
    for (const QString& id : changes.left)
        mixer.stopOwner(id, reset);
    mixer.advance(playback.outputPositionMs);
}

void DmxMarkerSync::syncCue(DmxMixer& mixer, const DmxPlayback& playback, bool reset)
{
    // cueStarted makes the stop happen once, on the first tick without playback; later idle ticks
    // leave the levels alone.
    if (!playback.playing) {
        if (cueStarted) {
            mixer.stop(reset);
            forgetCue();
        }
        return;
    }
    const QString id = textOf(playback.cue.value(QStringLiteral("id")));
    const qint64 position = playback.positionMs;
    // A position that falls back without a new seek count is taken as a loop, for example from
    // 9000 to 40.
    const bool unchanged = cueStarted && id == cueId && playback.generation == seenGeneration
        && playback.seekCount == seenSeekCount && position >= lastPositionMs;
    if (!unchanged) {
        // Must run before the seen values are updated below, because it compares against them.
        const qint64 from = restartPoint(mixer, playback, id, reset);
        mixer.start(playback.cue.value(QStringLiteral("markers")).toArray(), from);
        cueId = id;
        seenGeneration = playback.generation;
        seenSeekCount = playback.seekCount;
        cueStarted = true;
    }
    mixer.advance(position);
    lastPositionMs = position;
}

// Stops the old schedule and says where the new one starts: from the cue's start for a new
// play or a loop, from the position after a seek.
qint64 DmxMarkerSync::restartPoint(DmxMixer& mixer, const DmxPlayback& playback, const QString& id, bool reset) const
{
    const qint64 cueStart = CuePlayback::in(playback.cue);
    const bool seeked = playback.seekCount != seenSeekCount;
    // With no cue running, levels are zeroed only if a seek came in between; otherwise the new cue
    // takes over the levels left standing.
    if (!cueStarted) {
        mixer.stop(seeked && reset);
        return seeked ? playback.positionMs : cueStart;
    }
    mixer.stop(reset);
    // With the last position at 9000, a loop to 40 restarts from the cue's start, so markers
    // before 40 still fire. A seek to 3000 starts at 3000 and skips a marker at 2000.
    if (id == cueId && playback.generation == seenGeneration)
        return playback.positionMs >= lastPositionMs || seeked ? playback.positionMs : cueStart;
    return seeked ? playback.positionMs : cueStart;
}
