#pragma once

#include <QJsonObject>

class QWidget;

// The modal editor of one MIDI marker: its name and a table of MIDI actions (type, channel,
// number, value, delay and hold). True when the operator saved: the record then holds the new
// `actions` in table order, its `name` trimmed and an `id` (kept when it had a text one, else a
// new UUID without braces); its other keys, `positionMs` among them, stay as passed. False when
// the operator cancelled or closed the dialog: the record is unchanged. Save refuses a blank
// name, an empty table or any row the MIDI marker output would skip, with one warning, and keeps
// the dialog open with every edit. GUI thread only.
bool editMidiMarker(QJsonObject& marker, QWidget* parent);
