#pragma once

#include <QJsonArray>
#include <QString>

class QComboBox;

// Fills the video output chooser of the cue inspector and of the project defaults: "Kein Video"
// (empty id), then each of the project's outputs by name with its id as item data, and selects
// the entry of `selectedId`. An id that names no output of the project is kept as a further
// "Nicht verfügbar: <id>" entry and selected, so a later edit of the same form does not silently
// unroute the cue or the default. The box's signals stay blocked while it is filled.
void fillOutputChooser(QComboBox& chooser, const QJsonArray& outputs, const QString& selectedId);
