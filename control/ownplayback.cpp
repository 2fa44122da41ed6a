/*
 * Reads the engine's state into the report that a player clock follows. A paused player passes
 * ownPlayerPlaysActiveCue(), so the report tests for PlayingState as well; generation and
 * seekCount let the clock notice a new play or a seek.
 */
#include "control/ownplayback.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"

bool ownPlayerPlaysActiveCue(const Engine& engine)
{
    if (engine.transport() && engine.transport()->priming)
        return false;
    if (engine.activeIndex < 0 || engine.activeIndex >= engine.cues.size())
        return false;
    return engine.playbackState() != QMediaPlayer::StoppedState;
}

PlayerClock::Report ownPlayerReport(const Engine& engine)
{
    PlayerClock::Report report;
    report.positionMs = engine.position();
    report.playing = ownPlayerPlaysActiveCue(engine) && engine.playbackState() == QMediaPlayer::PlayingState;
    report.generation = qint64(engine.playbackGeneration);
    report.seekCount = qint64(engine.seekCount);
    return report;
}
