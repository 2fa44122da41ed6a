// Keeps the sound-card routing's clock, level and sources in step with the engine's playback.
// It runs on every change, so a routed cue follows pauses, seeks and level moves at once.
#include "engine/engine.h"

#include "engine/cueplayback.h"
#include "engine/playbackbackend.h"

void Engine::followAudioRouting()
{
    if (!audioRouting.active() || activeIndex < 0 || activeIndex >= cues.size())
        return;
    const QJsonObject cue = cues.at(activeIndex).toObject();
    const double level = masterDb + CuePlayback::number(cue, QStringLiteral("gainDb"), 0.0);
    const PlaybackBackEnd::RoutingClock clock = backEnd->routingClock();
    audioRouting.transport(clock.positionMs, clock.playing, playbackGeneration, seekCount, level, muted || externalAudio, embeddedAudioSources());
}
