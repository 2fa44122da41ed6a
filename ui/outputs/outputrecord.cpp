/*
 * Turns the editor's choice into the keys of an output record. write() sets the shared keys,
 * clears those that name a screen, device or mode, and adds back the ones the chosen kind needs.
 * The id and the experimental flag are worked out here, not chosen.
 */
#include "ui/outputs/outputrecord.h"

#include <QUuid>

namespace OutputRecord {

bool isBlackmagic(const QString& kind)
{
    return kind == DeckLink || kind == UltraStudio;
}

namespace {

// A record that already has a text id keeps it: cues and project defaults refer to the output
// by that id.
QString idFor(const QJsonObject& record)
{
    const QJsonValue id = record.value(QStringLiteral("id"));
    if (id.isString())
        return id.toString();
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool experimental(const Choice& choice)
{
    // Example: a 3840×2160 monitor is not experimental, but an NDI output of that size is.
    return choice.kind != Monitor || choice.width >= MaximumWidth || choice.height >= MaximumHeight;
}

}

void write(QJsonObject& record, const Choice& choice)
{
    record.insert(QStringLiteral("id"), idFor(record));
    record.insert(QStringLiteral("name"), choice.name.trimmed());
    record.insert(QStringLiteral("kind"), choice.kind);
    record.insert(QStringLiteral("target"), choice.target.trimmed());
    // Cleared before the branches, so a change of kind leaves no stale reference behind.
    record.remove(QStringLiteral("monitorId"));
    record.remove(QStringLiteral("deviceId"));
    record.remove(QStringLiteral("modeId"));
    if (choice.kind == Monitor) {
        record.insert(QStringLiteral("monitorId"), choice.monitorId);
        // Replaces the typed target inserted above with the screen's name.
        record.insert(QStringLiteral("target"), choice.screenName);
    } else if (isBlackmagic(choice.kind)) {
        record.insert(QStringLiteral("deviceId"), choice.device.value(QStringLiteral("id")));
        record.insert(QStringLiteral("modeId"), choice.mode.value(QStringLiteral("id")));
        record.insert(QStringLiteral("target"), choice.device.value(QStringLiteral("name")).toString());
    }
    record.insert(QStringLiteral("pixelFormat"), choice.pixelFormat);
    // The box may still be checked after a switch to Monitor, so the kind decides too.
    record.insert(QStringLiteral("embeddedAudio"), choice.kind != Monitor && choice.embeddedAudio);
    record.insert(QStringLiteral("localAudioMirror"), choice.localAudioMirror);
    record.insert(QStringLiteral("width"), choice.width);
    record.insert(QStringLiteral("height"), choice.height);
    record.insert(QStringLiteral("fps"), choice.fps);
    record.insert(QStringLiteral("experimental"), experimental(choice));
}

QString rateText(double hz)
{
    // Example: 59.94 becomes "59.940".
    return QString::number(hz, 'f', 3);
}

}
