#pragma once

class CommandLine;
class Engine;

// --splash-render-check [path]: the start-up splash at 960 x 540 into a picture file (default
// "build/splash-check.png"). 0 when the file was written, 225 when it was not.
int splashRenderCheck(const CommandLine& commandLine);

// --render-check [path]: the main window on the run's engine, laid out without an event loop
// and grabbed into a picture file (default "build/layout-check.png"). With --render-play-ms N
// the window first sends GO and lets the show play for N ms, for a picture of a playing show.
// 0 when the file was written, 225 when it was not: a check that leaves no picture fails.
int windowRenderCheck(const CommandLine& commandLine, Engine& engine);
