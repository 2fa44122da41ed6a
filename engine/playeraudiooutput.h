#pragma once

class QAudioOutput;
class QMediaPlayer;

// Gives a player the audio output it should play through (null for none). Every change of a
// player's audio output goes through here: Qt loses a new output that directly replaces another
// attached one (the old output's detach hook runs inside the switch and detaches the player
// again), so the player reports no output while its backend keeps the new sink; every later
// attempt to fix that tears the sink down and builds it anew, which is heard as a gap.
void setPlayerAudioOutput(QMediaPlayer& player, QAudioOutput* output);
