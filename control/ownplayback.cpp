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
