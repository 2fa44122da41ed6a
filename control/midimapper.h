#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// One cue command fired by an incoming MIDI message.
struct MidiCommand {
    QString action;
    QJsonObject arguments;
    QString cueId; // target of "playCue" and "select"; may be empty
};

// Turns incoming short messages into the cue commands that the project's MIDI input record
// assigns to them. A note fires once per press, a controller once per crossing of the
// thresholds, a program change every time, and a "master" mapping follows its controller
// continuously. GUI thread only.
class MidiMapper {
public:
    // The commands this message fires, in mapping order; updates the trigger state.
    QList<MidiCommand> consume(quint32 message);

    // The applied midiInput record; the owner replaces it and clears both sets together
    // whenever the MIDI settings change.
    QJsonObject config;
    QSet<int> heldNotes; // keys of notes pressed and not yet released
    QSet<int> armedControllers; // keys of controllers seen at or below "triggerOff" since they last fired
};
