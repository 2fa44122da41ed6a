#pragma once

#include "control/playerclock.h"

class Engine;

// Whether the engine's own player plays its active cue, as the DMX and MIDI marker outputs
// read it without a cue runtime: a track transport still loading its lanes, an active index
// outside the cue list and a stopped player count as not playing; a paused player counts as
// playing, with a position that stands still. GUI thread only.
bool ownPlayerPlaysActiveCue(const Engine& engine);

// What the engine says of its own player now, as the DMX and MIDI marker outputs hand it to
// their player clocks. GUI thread only.
PlayerClock::Report ownPlayerReport(const Engine& engine);
