#include "engine/playeraudiooutput.h"

#include <QAudioOutput>
#include <QMediaPlayer>

void setPlayerAudioOutput(QMediaPlayer& player, QAudioOutput* output)
{
    if (player.audioOutput() == output)
        return;
    // Detached first, the old output has no hook left that could reach the new one.
    if (player.audioOutput() && output)
        player.setAudioOutput(nullptr);
    player.setAudioOutput(output);
}
