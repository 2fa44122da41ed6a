#pragma once

#include <QComboBox>
#include <QJsonArray>
#include <QString>

// A combo box that binds one cue by its id: "Cue wählen …" (no cue) first, then every cue of the
// list as its number and name. A stored id that no cue has any more stays chosen as
// "Nicht verfügbar: <id>", so a binding to a deleted cue is neither lost nor silently pointed
// at another cue.
class CuePicker : public QComboBox
{
public:
    CuePicker(const QJsonArray& cues, const QString& cueId, QWidget* parent = nullptr);

    // The chosen cue's id; empty while no cue is chosen.
    QString cueId() const;
};
