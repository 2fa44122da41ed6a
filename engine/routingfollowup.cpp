// Keeps the sound-card routing's clock, level and sources in step with the engine's playback.
// It runs on every change, so a routed cue follows pauses, seeks and level moves at once.
#include "engine/engine.h"

#include "engine/cueplayback.h"
#include "engine/tracktransport.h"
#include "runtime/cueruntime.h"

void Engine::followAudioRouting()
{
    if (!audioRouting.active() || activeIndex < 0 || activeIndex >= cues.size())
        return;
    const QJsonObject cue = cues.at(activeIndex).toObject();
    const double level = masterDb + CuePlayback::number(cue, QStringLiteral("gainDb"), 0.0);
    qint64 position = 0;
    bool playing = false;
    if (runtime) {
        playing = runtime->state() == QMediaPlayer::PlayingState && !(transport && transport->priming);
        position = runtime->position();
    } else if (transport) {
        playing = transport->state == QMediaPlayer::PlayingState && !transport->priming;
        position = transport->positionMs + (playing && transport->clock.isValid() ? transport->clock.elapsed() : 0);
    } else {
        playing = player.playbackState() == QMediaPlayer::PlayingState;
        position = player.position();
    }
    audioRouting.transport(position, playing, playbackGeneration, seekCount, level, muted || externalAudio, embeddedAudioSources());
}
