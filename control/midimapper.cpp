/*
 * Decodes one packed message, updates the trigger state for its channel and number, then scans the
 * configured mappings and emits commands for the matches. The trigger decision falls before the
 * scan, so all mappings of one message share it. Notes and controllers keep separate key sets,
 * because both can use the same channel and number.
 */
#include "control/midimapper.h"

#include "control/midimessage.h"
#include "engine/cueplayback.h"

#include <QJsonArray>

namespace {

// -60 dB at 0 up to +6 dB at 127; 0 is exactly the bottom of the range so that it mutes.
double masterDb(int value)
{
    // 66 dB spread over 127 steps: 64 gives about -26.7 dB, 127 gives +6 dB.
    return value == 0 ? -60.0 : value * 66.0 / 127.0 - 60.0;
}

bool matches(const QJsonObject& mapping, const QString& type, int channel, int number)
{
    return mapping.value(QStringLiteral("type")).toString() == type
        && CuePlayback::integer(mapping, QStringLiteral("channel"), 1) == channel
        && CuePlayback::integer(mapping, QStringLiteral("number"), 0) == number;
}

}

QList<MidiCommand> MidiMapper::consume(quint32 message)
{
    const MidiKind kind = midiMessageKind(message);
    const int channel = midiChannel(message);
    const int number = midiNumber(message);
    const int value = midiValue(message);
    // The channel sits above the 7 number bits, which keeps keys distinct: channel 2, number 60
    // gives 128 + 60 = 188.
    const int key = ((channel - 1) << 7) + number;

    bool fires = false;
    switch (kind) {
    case MidiKind::None:
        return {};
    case MidiKind::NoteOff:
        heldNotes.remove(key);
        return {};
    case MidiKind::Note:
        fires = !heldNotes.contains(key);
        heldNotes.insert(key);
        break;
    case MidiKind::CC:
        if (value <= CuePlayback::integer(config, QStringLiteral("triggerOff"), 0))
            armedControllers.insert(key);
        // With the default thresholds 0 arms, 64 fires and disarms, and 100 does nothing until
        // another 0. A value below "triggerOn" never reaches remove(), so it leaves the controller
        // armed.
        if (value >= CuePlayback::integer(config, QStringLiteral("triggerOn"), 64) && armedControllers.remove(key))
            fires = true;
        break;
    case MidiKind::PC:
        fires = true;
        break;
    }

    const QString type = midiMessageType(message);
    QList<MidiCommand> commands;
    for (const QJsonValue& item : config.value(QStringLiteral("mappings")).toArray()) {
        const QJsonObject mapping = item.toObject();
        if (!matches(mapping, type, channel, number))
            continue;
        const QString action = mapping.value(QStringLiteral("action")).toString();
        // Does not depend on the trigger state: each value sends level and mute together, so any
        // value above 0 lifts the mute again.
        if (action == QLatin1String("master") && kind == MidiKind::CC) {
            commands.append({ QStringLiteral("master"), QJsonObject { { QStringLiteral("db"), masterDb(value) } }, QString() });
            commands.append({ QStringLiteral("mute"), QJsonObject { { QStringLiteral("muted"), value == 0 } }, QString() });
        } else if (fires) {
            commands.append({ action, QJsonObject(), mapping.value(QStringLiteral("cueId")).toString() });
        }
    }
    return commands;
}
