#include "engine/engine.h"

#include "engine/cueplayback.h"

#include <algorithm>

// The end of a single-media cue on the engine's own player: its out point (position reports)
// and the end of its media. A transport reports through its own hooks, so both handlers stay
// out of its way.

namespace {

qint64 integer(const QJsonObject& cue, const char* key)
{
    return CuePlayback::integer(cue, QString::fromLatin1(key), 0);
}

} // namespace

void Engine::onPlayerPosition(qint64 positionMs)
{
    if (ownTransport)
        return;
    if (activeIndex >= 0 && activeIndex < cues.size()) {
        const QJsonObject cue = cues.at(activeIndex).toObject();
        const qint64 out = integer(cue, "outMs");
        const qint64 timelineOut = integer(cue, "timelineOutMs");
        const qint64 end = timelineOut > 0 ? (out > 0 && out < timelineOut ? out : timelineOut) : out;
        const bool hasEnd = timelineOut > 0 || out > 0;
        if (hasEnd && positionMs >= end && player.playbackState() == QMediaPlayer::PlayingState) {
            const QString endAction = cue.value(QStringLiteral("endAction")).toString();
            if (endAction == QLatin1String("Loop")) {
                player.setPosition(std::max(integer(cue, "inMs"), integer(cue, "timelineInMs")));
            } else {
                const int endedIndex = activeIndex;
                stopPlayback();
                finishSingleCue(endedIndex, endAction);
            }
        }
    }
    emit changed();
}

void Engine::onPlayerStatus(QMediaPlayer::MediaStatus status)
{
    if (ownTransport || status != QMediaPlayer::EndOfMedia || activeIndex < 0 || activeIndex >= cues.size())
        return;
    const QJsonObject cue = cues.at(activeIndex).toObject();
    const QString endAction = cue.value(QStringLiteral("endAction")).toString();
    if (endAction == QLatin1String("Loop")) {
        player.setPosition(std::max(integer(cue, "timelineInMs"), integer(cue, "inMs")));
        player.play();
        return;
    }
    // The media has ended by itself; the player needs no stop.
    finishSingleCue(activeIndex, endAction);
    emit changed();
}

// Unloads the ended cue and moves on to the next one, starting it for "Play Next".
void Engine::finishSingleCue(int endedIndex, const QString& endAction)
{
    activeIndex = -1;
    const int next = endedIndex + 1;
    if (next < cues.size() && select(next) && endAction == QLatin1String("Play Next"))
        command(QStringLiteral("play"), QJsonObject());
}
