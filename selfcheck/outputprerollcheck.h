#pragma once

#include "selfcheck/cueoutputsmedia.h"

// Stages of the cue outputs check on the way from a triggered cue to its output, before any
// route runs: the cue runtime's output preroll, and a route kept dark during a pre-wait.
namespace OutputPrerollCheck {

// How long a released pass may take to get its clock past 100 ms on a loaded machine.
inline constexpr int ReleaseDeadlineMs = 5000;

// A pass held while the output-ready hook says "not ready", released once it says "ready";
// `linked` plays a linked cue of the movie and the tone, whose lanes must run on the runtime
// clock. 0, 368 (link or play failed), 369 (not held), 370 (not released) or 373 (linked lanes
// on timers of their own).
int holdAndRelease(const CueOutputsMedia::Files& media, bool linked);

// A cue in its 500 ms pre-wait sends nothing to its NDI route. 0, 365 (play failed) or 366.
int pendingOutput(const CueOutputsMedia::Files& media);

}
