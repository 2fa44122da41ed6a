#pragma once

#include <QJsonArray>
#include <QString>

// --video-layout-self-test: a cue's composition record end to end. Its geometry, raster and
// normalisation, a turned and mirrored frame in a canvas, and its editing in a real main window
// (the layout tab follows the selection, edits reach the cue, survive a project file and a link).
// The window runs on settings of its own in a temporary folder, never the user's. 0 when passed,
// else the code of the first failed step, 260 to 279.
int videoLayoutSelfTest();

// The check's steps one by one, so that each can be run against a broken fixture.
namespace VideoLayoutSteps {

// 260 to 262.
int geometry();
// 263 to 267 and 278.
int raster();
// 268.
int normalisation();
// 276 and 277.
int frameOrientation();
// The two cues the window step edits: a video cue, then an audio cue, both named after files in
// `folder` that do not exist.
QJsonArray windowCues(const QString& folder);
// 269 to 275: a window on an engine holding `cues` (a video cue first, an audio cue second), its
// project saved into `folder`.
int mainWindow(const QJsonArray& cues, const QString& folder);

}
