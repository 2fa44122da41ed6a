/*
 * Puts the cue edited on the timeline and its DMX presets into the show, rebuilding the cue's
 * `tracks` from its media tracks before it replaces the old cue in place.
 */
#include "timeline/timelinewriteback.h"

#include "engine/engine.h"

#include <QJsonArray>

QJsonObject withTrackMirror(QJsonObject cue)
{
    QJsonObject tracks;
    for (const QJsonValue& value : cue.value(QStringLiteral("mediaTracks")).toArray()) {
        const QJsonObject track = value.toObject();
        const QString kind = track.value(QStringLiteral("kind")).toString();
        if (!tracks.contains(kind)) {
            // A track without settings is stored as null: inserting an undefined value would leave
            // the kind out, and a later track of that kind would then take its place.
            const QJsonValue settings = track.value(QStringLiteral("settings"));
            tracks.insert(kind, settings.isUndefined() ? QJsonValue(QJsonValue::Null) : settings);
        }
    }
    cue.insert(QStringLiteral("tracks"), tracks);
    return cue;
}

bool writeTimelineCue(Engine& show, const QString& id, const QJsonObject& edited, const QJsonValue& dmxPresets)
{
    if (dmxPresets.isUndefined())
        show.project.remove(QStringLiteral("dmxPresets"));
    else
        show.project.insert(QStringLiteral("dmxPresets"), dmxPresets);
    for (int i = 0; i < show.cues.size(); ++i) {
        if (show.cues.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
            show.cues.replace(i, withTrackMirror(edited));
            emit show.changed();
            return true;
        }
    }
    return false;
}
