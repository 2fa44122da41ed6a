/*
 * Plays the cue being edited in an engine of its own, whose list holds that single cue at index 0
 * and which takes over the show's project, defaults and path. toggle() starts and pauses, follow()
 * reports the position and halts at the out point, and applyLevels() adds the audio fades to the
 * player's volume.
 */
#include "timeline/timelinepreview.h"

#include "engine/cueplayback.h"

#include <QJsonArray>

#include <algorithm>

TimelinePreview::TimelinePreview(const Engine& show, const QJsonObject& cue)
{
    preview.project = show.project;
    preview.defaults = show.defaults;
    preview.projectPath = show.projectPath;
    // The preview plays the cue's own tracks as they are being edited, never a proxy file.
    preview.useProxies = false;
    preview.cues.append(cue);
    preview.selectedIndex = 0;
}

TimelinePreview::~TimelinePreview()
{
    stop();
}

QJsonObject TimelinePreview::cue() const
{
    return preview.cues.at(0).toObject();
}

// Returns false when the cue cannot be started. Otherwise a start moves the caller's playhead into
// the bounds: with 2000 and 9000, 500 becomes 2000 and 9500 becomes 9000.
bool TimelinePreview::toggle(qint64& playheadMs, qint64 outMs)
{
    if (playing()) {
        preview.command(QStringLiteral("pause"), {});
        return true;
    }
    if (!loaded() && !preview.command(QStringLiteral("play"), {}))
        return false;
    const qint64 inMs = CuePlayback::integer(cue(), QStringLiteral("timelineInMs"), 0);
    playheadMs = std::max(inMs, std::min(playheadMs, outMs));
    preview.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), playheadMs } });
    preview.command(QStringLiteral("resume"), {});
    return true;
}

void TimelinePreview::stop()
{
    preview.stopPlayback();
    preview.activeIndex = -1;
}

void TimelinePreview::seek(qint64 playheadMs)
{
    if (loaded())
        preview.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), playheadMs } });
}

// Gives -1 while nothing plays. Playback may have run past the out point when this is called, so
// after the pause it seeks back to exactly outMs.
qint64 TimelinePreview::follow(qint64 outMs)
{
    if (!playing())
        return -1;
    if (preview.position() >= outMs) {
        preview.command(QStringLiteral("pause"), {});
        preview.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), outMs } });
    }
    return preview.position();
}

void TimelinePreview::applyLevels(double playheadMs, qint64 lengthMs)
{
    // The fade is multiplied into the volume found on the player, so the base volume must be
    // applied first.
    preview.applyVolume();
    if (preview.transport())
        return;
    PlayerAudioOutput output = preview.player.audioOutput();
    output.volume = float(output.volume * fadeGain(cue(), QStringLiteral("audio"), playheadMs, lengthMs));
    preview.player.setAudioOutput(output);
}

// Uses the first track of the given kind; without one the gain is 1. The lower of the two ramps
// counts, and outside them it is 0. With an offset of 1000, inMs 500 and fadeInMs 2000, p at 2500
// gives 0.5.
double TimelinePreview::fadeGain(const QJsonObject& cue, const QString& kind, double p, qint64 lengthMs)
{
    QJsonObject settings;
    double offset = 0.0;
    for (const QJsonValue& value : cue.value(QStringLiteral("mediaTracks")).toArray()) {
        const QJsonObject track = value.toObject();
        if (track.value(QStringLiteral("kind")).toString() == kind) {
            settings = track.value(QStringLiteral("settings")).toObject();
            offset = CuePlayback::number(track, QStringLiteral("offsetMs"), 0.0);
            break;
        }
    }
    const double fadeIn = CuePlayback::number(settings, QStringLiteral("fadeInMs"), 0.0);
    const double fadeOut = CuePlayback::number(settings, QStringLiteral("fadeOutMs"), 0.0);
    double gain = 1.0;
    if (fadeIn > 0)
        gain = std::min(1.0, (p - offset - CuePlayback::number(settings, QStringLiteral("inMs"), 0.0)) / fadeIn);
    if (fadeOut > 0)
        gain = std::min(gain, (offset + CuePlayback::number(settings, QStringLiteral("outMs"), double(lengthMs)) - p) / fadeOut);
    return gain > 0 ? gain : 0.0;
}
