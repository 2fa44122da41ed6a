#include "engine/playerprediction.h"

#include <algorithm>

namespace {

constexpr qint64 ReportGapMs = 200;

bool loaded(const ThreadedPlayerState& state)
{
    switch (state.mediaStatus) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::EndOfMedia:
        return true;
    default:
        return false;
    }
}

// Play and pause buffer anew unless the player already holds buffered media.
QMediaPlayer::MediaStatus bufferedOr(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::BufferedMedia ? status : QMediaPlayer::BufferingMedia;
}

// The position stands where the command found it until the player reports again.
void holdPosition(ThreadedPlayerState& state, qint64 atNs)
{
    state.position = PlayerPrediction::positionAt(state, atNs);
    state.positionStampNs = 0;
}

} // namespace

qint64 PlayerPrediction::positionAt(const ThreadedPlayerState& state, qint64 atNs)
{
    if (state.playbackState != QMediaPlayer::PlayingState || state.mediaStatus != QMediaPlayer::BufferedMedia
        || state.positionStampNs == 0 || atNs <= state.positionStampNs)
        return state.position;
    // No further than the player's next report would come: a player that stalls while it still
    // reports buffered media does not run away.
    const qint64 moved = state.position + std::min<qint64>((atNs - state.positionStampNs) / 1000000, ReportGapMs);
    return state.duration > 0 ? std::min(moved, state.duration) : moved;
}

void PlayerPrediction::setSource(ThreadedPlayerState& state, const QUrl& source)
{
    ThreadedPlayerState fresh;
    fresh.generation = state.generation;
    fresh.mediaStatus = source.isEmpty() ? QMediaPlayer::NoMedia : QMediaPlayer::LoadingMedia;
    state = fresh;
}

void PlayerPrediction::play(ThreadedPlayerState& state, qint64 atNs)
{
    // Until its media is loaded the player only remembers that it should play.
    if (!loaded(state) || state.playbackState == QMediaPlayer::PlayingState)
        return;
    holdPosition(state, atNs);
    if (state.mediaStatus == QMediaPlayer::EndOfMedia)
        state.position = 0;
    state.mediaStatus = bufferedOr(state.mediaStatus);
    state.playbackState = QMediaPlayer::PlayingState;
}

void PlayerPrediction::pause(ThreadedPlayerState& state, qint64 atNs)
{
    if (!loaded(state))
        return;
    holdPosition(state, atNs);
    if (state.mediaStatus == QMediaPlayer::EndOfMedia && state.playbackState == QMediaPlayer::StoppedState)
        state.position = 0;
    state.mediaStatus = bufferedOr(state.mediaStatus);
    state.playbackState = QMediaPlayer::PausedState;
}

void PlayerPrediction::stop(ThreadedPlayerState& state)
{
    state.positionStampNs = 0;
    state.playbackState = QMediaPlayer::StoppedState;
    if (loaded(state)) {
        state.position = 0;
        state.mediaStatus = QMediaPlayer::LoadedMedia;
    }
}

void PlayerPrediction::setPosition(ThreadedPlayerState& state, qint64 positionMs)
{
    if (!loaded(state))
        return;
    state.position = std::max<qint64>(0, state.duration > 0 ? std::min(positionMs, state.duration) : positionMs);
    state.positionStampNs = 0;
    state.mediaStatus = QMediaPlayer::LoadedMedia;
}
