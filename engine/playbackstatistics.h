#pragma once

#include <QtGlobal>

// What an engine counted while it played, for the checks, the measurements and the tests. The
// cue runtime counts into its top-level engine; a child engine counts its own restarts. GUI
// thread only.
struct PlaybackStatistics
{
    // Plays that started a retained transport again instead of loading its files anew.
    int retainedTransportRestarts = 0;
    // The most passes that one run held at the same time.
    int peakDecoderCyclesPerCue = 0;
    // Pass starts whose child engine restarted its retained transport.
    int pooledLinkedTransportRestarts = 0;
    // Pass starts whose child transport runs on the runtime's tick rather than its own timer.
    int runtimeClockedStarts = 0;
    // The most timer starts that one child transport made, and whether one's timer was running.
    quint64 maxChildTimerStarts = 0;
    bool activeChildTimersSeen = false;
    // Activations that sought ahead because the pass's audio started late.
    int audioStartCatchups = 0;
    // Seeks of a pass whose picture stood off its sound to where its sound was (PictureCatchUp).
    int pictureCatchUps = 0;
    // Prepared loop passes whose video head was placed before their activation.
    int preparedVideoHeads = 0;
    // Old positions of sought passes taken off the sound cards early: more seeks came in a row
    // than the runtime keeps old positions for (SeekTails).
    quint64 droppedSeekTails = 0;
};
