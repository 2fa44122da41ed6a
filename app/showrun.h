#pragma once

class CommandLine;
class ModeDispatch;

// The show run that follows when no early mode matched: headless with --headless, else the GUI.
// Stage D and E modes are tested here, once the objects they need exist.
namespace ShowRun {

int exec(const CommandLine& commandLine, const ModeDispatch& modes);

}
