#pragma once

// "--waveform-self-test": the waveform peak store against generated WAV and AVI files whose
// every sample is known (peaks, channels, duration, the disk cache, a store destroyed while it
// decodes, recovery after a broken file, the memory-cache bound), then the linked playback of
// the same files (start alignment of an offset track, pause, seek, mute, gain envelope, a
// hidden picture). 0 on success, else the failed step's code; "Waveform result: <code>" on
// standard error either way.
int waveformSelfTest();
