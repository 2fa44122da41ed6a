#pragma once

// The show program's entry function: start-up, mode dispatch and the show run. Returns the
// mode's or the run's result, which may exceed 255.
int qMain(int argc, char** argv);
