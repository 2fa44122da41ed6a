#pragma once

// --proxy-image-self-test: sound-card channel routing of 7.1 audio, still images as cues (own
// player, pause and seek, the image lane of the timeline), five sources linked into one 7.1 cue,
// then that cue's proxy render and what depends on it (see proxyrenderchecks.h). Fixtures are
// made in a temporary folder, the proxy cache lies inside it. Every wait, tool run, render and
// modal dialog has a deadline. 0 when passed, else the code of the first failed step, 230 to 272,
// after the line "proxy/image regression <code>" on standard error.
int proxyImageSelfTest();
