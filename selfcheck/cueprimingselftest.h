#pragma once

// "--cue-audio-priming-self-test": feeds synthetic decoded audio straight into one pass of a
// cue runtime and checks what the pass holds back before it is active, from which start
// offset, and that the held audio and the buffers after it leave as one stream without gap or
// duplicate once it is. 0 on success, else the failed step's code (540-546). Plays no media,
// writes no file, touches no settings.
int cuePrimingSelfTest();
