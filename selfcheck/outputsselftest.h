#pragma once

class CommandLine;
class Engine;

// --outputs-self-test: opens the outputs page and the output editor of a real main window on
// the run's engine and checks the editor's monitor list against the screens of the machine
// (80 no editor, 81 list missing or of another length, 82 an entry naming no screen), that the
// cancelled editor added no output (83), and that a canvas sharing another canvas's frame shows
// it (84) and honours its picture level (85). 0 when all pass.
int outputsSelfTest(const CommandLine& commandLine, Engine& engine);
