#include "engine/engine.h"

// Stand-in until the sound-card routing decision of the engine is built: every cue plays
// through its players' own audio outputs and the routing stays untouched. The real decision
// (engine/audiosources.cpp) replaces this file.
bool Engine::configureAudioRouting(const QJsonObject& cue)
{
    Q_UNUSED(cue);
    return true;
}
