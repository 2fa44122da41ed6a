#pragma once

// "--video-self-test": frame coalescing, shared pictures and their single conversion, and
// clearing of the video canvas, without any media file. Returns the exit code.
int videoFrameSelfTest();
