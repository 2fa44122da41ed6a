#pragma once

class CommandLine;
class Engine;

// --settings-self-test: opens the system settings dialog of a real main window once per
// interface language, on settings kept apart from the user's own, and cancels it. 50: no
// dialog; 51: the support text is missing, in the wrong language or laid out under 140 px;
// 52: the API token is readable without asking for it. A failure in the first language is
// still reported after the second. 0 when all pass.
int settingsSelfTest(const CommandLine& commandLine, Engine& engine);
