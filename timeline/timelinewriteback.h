#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class Engine;

// What the timeline dialog's Save writes into the show. The edited cue gets `tracks` rebuilt
// from its media tracks (the first track of each kind lends its settings, which the main
// window's track preview strip reads); the project's `dmxPresets` become the dialog's; the
// first cue with the saved id is replaced and the show's changed() emitted once. False when no
// cue has that id any more (the presets are still written, no cue is). GUI thread only.
bool writeTimelineCue(Engine& show, const QString& id, const QJsonObject& edited, const QJsonValue& dmxPresets);

// The cue with `tracks` mirroring the settings of the first track of each kind.
QJsonObject withTrackMirror(QJsonObject cue);
