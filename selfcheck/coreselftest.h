#pragma once

// --self-test: the show document end to end without a cue runtime (media, defaults, save and
// load, collect, commands, link and unlink), then link, unlink and a media drop through the cue
// list and buttons of a real main window. 0 when every step passes, else the first failed
// step's number (1 to 21). GUI thread; no event loop runs except inside an unexpected dialog,
// which is closed at once and fails its step.
int coreSelfTest();
