#pragma once

// "--embedded-audio-self-test": proves the embedded audio mixer, the audio effects and the
// equal-power table with synthetic PCM and no device. 0 on success, else the failed step's
// code (225-229, 210-219, 330-347). Logs nothing and writes no file.
int embeddedAudioSelfTest();
