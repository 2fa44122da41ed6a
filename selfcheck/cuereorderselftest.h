#pragma once

// "--cue-reorder-self-test": reorders the cues of a five-cue show (one of them linked) through
// the engine and through a real drag and drop on the shown window's cue list, saves and reloads
// the order, moves the playing and the paused cue without disturbing playback, and checks the
// ready and running markers down to one pixel. 0 on success, else the failed step's code
// (226-248).
int cueReorderSelfTest();
