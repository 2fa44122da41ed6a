#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// One MIDI device as the settings and the MIDI runtime see it: the id under which the system
// numbers it now (the id that opening takes) and its product name.
struct MidiPort {
    quint32 id = 0;
    QString name;
};

// The MIDI input devices (input true) or output devices, in ascending id order. A list
// position need not equal the id.
QList<MidiPort> midiPorts(bool input);

// The device id to open for a stored port object {"deviceIndex", "deviceName"}: the device
// with exactly that id and name; else the only device with that name; else -1. A device that
// was renumbered is found by its name, and two devices of one name are never guessed between.
int resolveMidiPort(bool input, const QJsonObject& port);
