#pragma once

class QThread;

// The one "Pass players" thread on which every ThreadedPlayer's QMediaPlayer lives, with its own
// event loop: Qt delivers its queued calls to a player on the player's thread, and those cost
// tens of milliseconds each when the decoding pipeline is rebuilt. Started on first use; when the
// application object goes, the thread is asked to quit and joined for at most two seconds (a
// player that does not finish its last call by then is left behind rather than waited for).
namespace PassPlayerThread {

QThread* thread();

} // namespace PassPlayerThread
