#pragma once

#include <QJsonObject>

class QWidget;

// The modal editor of one DMX marker or DMX preset: its name and a table of channel actions.
// True when the operator saved: the record then holds the new `actions`, its `name` as typed and
// an `id` (kept when it had a text one, else a new UUID without braces); its other keys stay as
// passed. False when the operator cancelled or closed the dialog: the record is unchanged.
// New rows take protocol, universe and channel from `dmxDefaults` ("sACN", 1 and 1 where it has
// none). Save refuses a row outside the ranges the DMX output plays (sACN universe 1..63999,
// Art-Net 0..32767) with a warning and keeps the dialog open. GUI thread only.
bool editDmxMarker(QJsonObject& marker, const QJsonObject& dmxDefaults, QWidget* parent);
