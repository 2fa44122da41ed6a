#include "engine/tracktransport.h"

#include "app/i18n.h"
#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"

#include <algorithm>

// The clock side of the transport: loading and priming every lane before the position runs,
// the running clock with its end detection, and the end behaviours.

namespace {

constexpr qint64 ScopeThresholdUs = 10000;
constexpr qint64 LoadTimeoutMs = 15000;

bool bufferedOrAtEnd(const ThreadedPlayer* player)
{
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    return status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

// An audio lane whose file turned out to hold no sound has nothing to prime or to play.
bool silentAudioLane(const TrackTransport::Lane& lane)
{
    return lane.output && !lane.player->hasAudio();
}

} // namespace

void TrackTransport::tick(int* budget)
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("transport.tick"), QString(), ScopeThresholdUs);
    int ownBudget = 1;
    if (!budget)
        budget = &ownBudget;
    if (!priming) {
        runClock();
        return;
    }
    if (clockMs() > LoadTimeoutMs) {
        fail(I18n::ui(QStringLiteral("Media loading timed out")));
        return;
    }
    if (!lanesLoaded())
        return;
    if (!primingStarted) {
        startPrimingLane(budget);
        return;
    }
    if (!lanesPrimed())
        return;
    completePriming();
    runClock();
}

void TrackTransport::runClock()
{
    if (state == QMediaPlayer::PlayingState && positionMs + clockMs() >= endMs) {
        reachEnd();
        return;
    }
    update(false);
    changed();
}

// Refreshes every media lane's duration and tells whether all of them have loaded. An invalid
// file ends the transport at once rather than waiting for the watchdog.
bool TrackTransport::lanesLoaded()
{
    bool ready = !lanes.isEmpty();
    for (Lane& lane : lanes) {
        if (!lane.still.isNull())
            continue;
        const QMediaPlayer::MediaStatus status = lane.player->mediaStatus();
        if (status == QMediaPlayer::InvalidMedia) {
            fail(lane.player->errorString());
            return false;
        }
        lane.durationMs = lane.player->duration();
        if (lane.durationMs <= 0 || status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia)
            ready = false;
    }
    return ready;
}

void TrackTransport::startPrimingLane(int* budget)
{
    while (nextPrimeLane < lanes.size()) {
        Lane& lane = lanes[nextPrimeLane];
        if (!lane.still.isNull() || silentAudioLane(lane)) {
            ++nextPrimeLane;
            continue;
        }
        if (*budget <= 0)
            return;
        --*budget;
        ++nextPrimeLane;
        // Priming decodes the head of the file; nobody may hear it.
        if (lane.output) {
            lane.output->muted = true;
            applyOutput(lane);
        }
        PlaybackDiagnostics::Scope scope(QStringLiteral("transport.prime.play"),
                                         lane.track.value(QStringLiteral("id")).toString(), ScopeThresholdUs);
        lane.player->play();
        break;
    }
    if (nextPrimeLane >= lanes.size())
        primingStarted = true;
}

bool TrackTransport::lanesPrimed() const
{
    for (const Lane& lane : lanes) {
        if (!lane.still.isNull() || silentAudioLane(lane))
            continue;
        if (lane.output && !lane.audioSeen)
            return false;
        if (!bufferedOrAtEnd(lane.player))
            return false;
    }
    return true;
}

void TrackTransport::completePriming()
{
    for (const Lane& lane : std::as_const(lanes)) {
        PlaybackDiagnostics::Scope scope(QStringLiteral("transport.prime.pause"),
                                         lane.track.value(QStringLiteral("id")).toString(), ScopeThresholdUs);
        lane.player->pause();
    }
    priming = false;
    rangeMs = 0;
    for (const Lane& lane : std::as_const(lanes))
        rangeMs = std::max(rangeMs, CuePlayback::integer(lane.track, QStringLiteral("offsetMs"), 0) + lane.durationMs);
    endMs = endMs > 0 ? std::min(endMs, rangeMs) : rangeMs;
    positionMs = std::max(std::min(positionMs, endMs), startMs);
    clock.restart();
    if (primePaused)
        state = QMediaPlayer::PausedState;
    update(true);
}

void TrackTransport::reachEnd()
{
    positionMs = endMs;
    if (holdAtEnd && routedAudio) {
        // The audio players run on at volume 0 so that the owner can still collect their tail.
        ended = true;
        state = QMediaPlayer::StoppedState;
        timer.stop();
        for (Lane& lane : lanes) {
            if (lane.output)
                silence(lane);
            else
                pauseLane(lane);
        }
    } else if (holdAtEnd) {
        stop();
    } else if (pauseAtEnd && routedAudio) {
        state = QMediaPlayer::PausedState;
        timer.stop();
        for (const Lane& lane : std::as_const(lanes))
            pauseLane(lane);
    } else {
        stop();
    }
    if (onEnded)
        onEnded();
}
