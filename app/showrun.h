#pragma once

class CommandLine;
class ModeDispatch;
class QSettings;

// The show run that follows when no early mode matched: headless with --headless, else the GUI.
// Stage D and E modes are tested here, once the objects they need exist.
namespace ShowRun {

int exec(const CommandLine& commandLine, const ModeDispatch& modes, QSettings& settings);

// A GUI run makes and stores an API token when none is stored: two UUIDs without braces,
// 72 characters. Headless runs never make one.
void ensureApiToken(QSettings& settings);

}
