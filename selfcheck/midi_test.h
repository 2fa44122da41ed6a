#pragma once

// "--midi-self-test": MIDI control without any device: the mapping of incoming messages to
// cue commands, the scheduling of MIDI marker actions, the MIDI marker editor of the timeline
// on a demo cue and the MIDI settings widget (screenshot "midi-settings-check.png"). 0 on
// success, else the failed step's code (180-193). Opens no MIDI port.
int midiSelfTest();
