#pragma once

// "--cue-runtime-self-test": a regression check of the engine's own track transport
// (retention, audio-tail drain, release) and of the cue runtime (overlapping cues, the armed
// pointer, waits, pause and resume, finite loops, output groups with Hold and Empty, stop of one
// cue, reset), driven through the engine's commands with generated silent WAV files and
// filled PNG pictures. 0 on success, else the failed step's code. Writes only into its own
// temporary folder.
int cueRuntimeSelfTest();
