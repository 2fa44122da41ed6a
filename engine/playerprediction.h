#pragma once

#include "engine/threadedplayerstate.h"

#include <QUrl>

// What a QMediaPlayer answers right after a command, as changes of its state record: the rules
// by which a ThreadedPlayer's reads follow its own commands before the player's thread has
// carried them out (checked against a QMediaPlayer in tests/engine/threadedplayer_test). A
// command given at `atNs` (monotonic) takes the position the player had reached by then.
namespace PlayerPrediction {

// The position of a record at `atNs`: a playing player with buffered media moves on from its
// last read, as QMediaPlayer reads its running clock.
qint64 positionAt(const ThreadedPlayerState& state, qint64 atNs);

void setSource(ThreadedPlayerState& state, const QUrl& source);
void play(ThreadedPlayerState& state, qint64 atNs);
void pause(ThreadedPlayerState& state, qint64 atNs);
void stop(ThreadedPlayerState& state);
void setPosition(ThreadedPlayerState& state, qint64 positionMs);

} // namespace PlayerPrediction
