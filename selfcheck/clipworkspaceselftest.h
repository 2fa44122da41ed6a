#pragma once

// "--clip-workspace-self-test": drives the clip workspace of a real main window (clip settings
// tabs, the splitter above them, collapsing to the tab strip, the master panel, scrollable tab
// pages, the audio effects editor and its chooser), once in German and once in English, and
// saves four screenshots into the working folder. Never plays. 0 on success, else the failed
// step's code.
int clipWorkspaceSelfTest();
