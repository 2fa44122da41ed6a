/*
 * Walks the commands in order, turns those that name a cue into a selection by list index, and
 * passes the rest to the target's command entry. A later failure text replaces an earlier one.
 */
#include "control/midicommandrunner.h"

#include "app/i18n.h"

#include <QJsonObject>

namespace {

int cueIndex(const QJsonArray& cues, const QString& id)
{
    for (qsizetype i = 0; i < cues.size(); ++i) {
        if (cues.at(i).toObject().value(QStringLiteral("id")).toString() == id)
            return int(i);
    }
    return -1;
}

}

QString runMidiCommands(const QList<MidiCommand>& commands, const MidiCommandTarget& target)
{
    QString failure;
    for (const MidiCommand& command : commands) {
        QString action = command.action;
        if (action == QLatin1String("playCue") || action == QLatin1String("select")) {
            // The list is fetched anew for each such command, so the index fits the cues as
            // earlier commands left them.
            const int index = cueIndex(target.cues(), command.cueId);
            if (index < 0) {
                failure = I18n::ui(QStringLiteral("MIDI-Ziel-Cue fehlt"));
                continue;
            }
            const bool selected = target.select(index);
            if (action == QLatin1String("select") || !selected)
                continue;
            action = QStringLiteral("play");
        }
        if (!target.command(action, command.arguments))
            failure = QStringLiteral("MIDI: ") + target.lastError();
    }
    return failure;
}
