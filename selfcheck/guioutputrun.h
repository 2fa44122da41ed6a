#pragma once

#include <QStringList>

// "--gui-output-self-test": the acceptance run of the operator's real path. The real main window
// on a real engine with the cue runtime plays one cue to one output (an NDI sender unless the
// command line names another), optionally to up to 15 more, and counts the frames that reach
// the output route and the controller preview. The scripted form plays, pauses, resumes and
// stops within 6.5 s; "--continuous" loops the cue for "--seconds". A progress file is written
// every 5 s and the report at the end, both whole or not at all.
//
// Exit codes: 0 accepted; 195 no medium; 196/197 no Blackmagic device or 1080p25 mode; 198 not
// one cue; 199 the report or a progress file could not be written; 200 a verdict check failed
// (the report is written); 216 layout file unreadable; 217 output config not a JSON object;
// 218 a monitor output without its screen; 219 more than 15 extra outputs.
//
// Runs on the GUI thread from the application's running event loop.
int guiOutputSelfTest(const QStringList& arguments);
