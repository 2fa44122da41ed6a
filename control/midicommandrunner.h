#pragma once

#include "control/midimapper.h"

#include <QJsonArray>

#include <functional>

// What MIDI commands act on: the show's cue list, its selection and its one command entry,
// given as callables so the MIDI input runs on any show (and in tests without one).
struct MidiCommandTarget {
    std::function<QJsonArray()> cues;
    std::function<bool(int index)> select;
    std::function<bool(const QString& action, const QJsonObject& arguments)> command;
    std::function<QString()> lastError; // translated text of the last refused command
};

// Runs the mapper's commands in order. "select" and "playCue" select the first cue whose "id"
// equals the command's cue id; "playCue" then plays when the selection succeeded. Every other
// action goes to the command entry unchanged. A failure does not stop the later commands.
// Returns the translated text of the last failure, empty when there was none.
QString runMidiCommands(const QList<MidiCommand>& commands, const MidiCommandTarget& target);
