#pragma once

#include <QString>

// The cue runtime check's scenarios for the engine's own track transport: what happens to a
// linked cue's transport at its natural end (kept running, retained, drained, released) and
// whether a retained transport is reused by the next play of the same cue. Each scenario builds
// its own engine with silent WAV files from the given folder and tears it down on every return.
namespace TransportRetentionChecks {

// Linked transport at its end, retained transport, release after stop, retained transport
// reused. `folder` holds "cue.wav" already (1200 ms of silence, 48 kHz mono 16-bit); the check
// writes "replacement.wav" beside it. Returns 0 or the first failing step's exit code.
int linkedTransports(const QString& folder);

// Audio drain under gain changes: the 120 ms audio tail after a natural end keeps the lanes
// silent whatever the master level does, still passes late buffers on, and a stop ends it.
// Writes "pool.wav" (2200 ms of silence) into `folder` only when it is missing. Returns 0 or
// the first failing step's exit code.
int audioDrain(const QString& folder);

}
