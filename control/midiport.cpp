/*
 * Lists the platform's MIDI devices and matches a stored port against the list as it is now, in
 * two passes: first id and name together, then the name alone.
 */
#include "control/midiport.h"

#include "engine/cueplayback.h"
#include "platform/midi/midiports.h"

QList<MidiPort> midiPorts(bool input)
{
    QList<MidiPort> ports;
    for (const MidiPlatform::Device& device : MidiPlatform::platformMidi()->devices(input))
        ports.append({ device.id, device.name });
    return ports;
}

int resolveMidiPort(bool input, const QJsonObject& port)
{
    const QList<MidiPort> ports = midiPorts(input);
    const QString name = port.value(QStringLiteral("deviceName")).toString();
    const qint64 index = CuePlayback::integer(port, QStringLiteral("deviceIndex"), -1);
    for (const MidiPort& candidate : ports) {
        // The id alone is not enough, since after a renumbering it may belong to another device.
        if (qint64(candidate.id) == index && candidate.name == name)
            return int(candidate.id);
    }
    int found = -1;
    for (const MidiPort& candidate : ports) {
        if (candidate.name != name)
            continue;
        if (found >= 0)
            return -1;
        found = int(candidate.id);
    }
    return found;
}
