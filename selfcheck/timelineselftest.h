#pragma once

// "--timeline-self-test": drives the track preview strip, the multi-track timeline and the
// timeline dialog against a one-cue engine without media files, with synthetic calls and
// pointer events, and writes "editor-check.png" of the dialog. 0 on success, else the failed
// step's code (40-50); a dialog that lists its DMX markers out of time order ends the process
// at once with a fatal message.
int timelineSelfTest();
