#pragma once

class QThread;

// The "Pass players" threads on which the ThreadedPlayers' QMediaPlayers live, each with its own
// event loop: Qt delivers its queued calls to a player on the player's thread, and those cost
// tens of milliseconds each when the decoding pipeline is rebuilt. A small fixed pool, handed out
// in turn, so that such a call holds up only the players that share its thread. Each thread starts
// on first use; when the application object goes, they are asked to quit and joined within two
// seconds together. A player that has not finished its last call by then is not waited for: the
// show program then ends its process at once with its result.
namespace PassPlayerThread {

// The thread for a new player.
QThread* thread();

} // namespace PassPlayerThread
