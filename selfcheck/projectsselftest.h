#pragma once

class CommandLine;
class Engine;

// --projects-self-test: the project and template folders, the template file (no cues, media
// paths or secrets in it), the recent-project list, the new-project dialog with its favourite
// and blank preselection, the start dialog, cue deletion with its question (the media file
// stays), and the lock file and local socket that the single instance rests on. Runs on the
// show run's engine with its settings in a temporary INI file under the application name
// "LumorinProjectTest". 0 when passed, else the code of the first failed step (90 to 112);
// saves "new-project-check.png" and "recent-projects-check.png" in the working folder.
int projectsSelfTest(const CommandLine& commandLine, Engine& engine);
