/*
 * Gathers cue ids from the project's DMX direct mappings and then its MIDI mappings, passing over
 * an input that is switched off.
 */
#include "runtime/triggertargets.h"

#include "control/dmx/dmxsettings.h"

#include <QJsonArray>

namespace {

void addTarget(QStringList& ids, const QString& id)
{
    // A repeated id keeps its first place; otherwise a running cue mapped twice would count twice
    // against PreparedTriggerCues in standbyCandidates.
    if (!id.isEmpty() && !ids.contains(id))
        ids.append(id);
}

}

QStringList triggerTargetIds(const QJsonObject& project)
{
    QStringList ids;
    const DmxSettings dmx = DmxSettings::read(project.value(QStringLiteral("dmxIO")));
    if (dmx.inputEnabled) {
        // Going through a variant also accepts a numeric id: 7 becomes "7", where a plain toString
        // would give an empty string.
        for (const QJsonValue& item : std::as_const(dmx.directMappings))
            addTarget(ids, item.toObject().value(QStringLiteral("cueId")).toVariant().toString());
    }
    const QJsonObject midi = project.value(QStringLiteral("midiInput")).toObject();
    if (midi.value(QStringLiteral("enabled")).toBool()) {
        for (const QJsonValue& item : midi.value(QStringLiteral("mappings")).toArray()) {
            const QJsonObject mapping = item.toObject();
            if (mapping.value(QStringLiteral("action")).toString() == QLatin1String("playCue"))
                addTarget(ids, mapping.value(QStringLiteral("cueId")).toString());
        }
    }
    return ids;
}
