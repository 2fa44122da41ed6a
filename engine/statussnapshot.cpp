/*
 * Turns a snapshot into the JSON body of the status. The scalar members are written as they stand,
 * while each cue record is copied, stripped of its path members and marked with flags worked out
 * from armedIndex and the running cues. Everything is computed from the value itself, without
 * asking the engine, so the body matches the moment of the snapshot.
 */
#include "engine/statussnapshot.h"

namespace {

QString stateText(QMediaPlayer::PlaybackState state)
{
    switch (state) {
    case QMediaPlayer::PlayingState:
        return QStringLiteral("playing");
    case QMediaPlayer::PausedState:
        return QStringLiteral("paused");
    // Covers StoppedState, so each state has a text.
    default:
        return QStringLiteral("stopped");
    }
}

// A cue as remote controllers see it: no media path, proxy path or merged linked item leaves
// the engine, since those would disclose the operator's file system over the network.
QJsonObject withoutPaths(QJsonObject cue)
{
    cue.remove(QStringLiteral("mediaPath"));
    cue.remove(QStringLiteral("linkedItems"));
    if (cue.contains(QStringLiteral("proxy"))) {
        QJsonObject proxy = cue.value(QStringLiteral("proxy")).toObject();
        proxy.remove(QStringLiteral("path"));
        // The object read above is a copy, so it has to be put back for the removal to show in the
        // cue. The tracks below are rebuilt for the same reason.
        cue.insert(QStringLiteral("proxy"), proxy);
    }
    if (cue.contains(QStringLiteral("mediaTracks"))) {
        QJsonArray tracks;
        for (const QJsonValue& item : cue.value(QStringLiteral("mediaTracks")).toArray()) {
            QJsonObject track = item.toObject();
            track.remove(QStringLiteral("mediaPath"));
            tracks.append(track);
        }
        cue.insert(QStringLiteral("mediaTracks"), tracks);
    }
    return cue;
}

} // namespace

QJsonObject StatusSnapshot::toJson() const
{
    // The cues are added separately, so members() can be read without the cost of building one
    // object per cue.
    QJsonObject record = members();
    record.insert(QStringLiteral("cues"), statusCues());
    return record;
}

// A new key of the status body goes here; the API writes whatever this holds.
QJsonObject StatusSnapshot::members() const
{
    return QJsonObject {
        { QStringLiteral("apiVersion"), QStringLiteral("v1") },
        { QStringLiteral("version"), QStringLiteral("0.1.28") },
        { QStringLiteral("playerId"), 1 },
        { QStringLiteral("selectedIndex"), selectedIndex },
        { QStringLiteral("inspectedIndex"), inspectedIndex },
        { QStringLiteral("armedIndex"), armedIndex },
        { QStringLiteral("runningInstances"), runningInstances },
        { QStringLiteral("activeIndex"), activeIndex },
        { QStringLiteral("cueName"), cueName },
        { QStringLiteral("activeCueName"), activeCueName },
        { QStringLiteral("state"), stateText(state) },
        { QStringLiteral("positionMs"), positionMs },
        { QStringLiteral("durationMs"), durationMs },
        { QStringLiteral("masterDb"), masterDb },
        { QStringLiteral("muted"), muted },
        { QStringLiteral("error"), error },
        { QStringLiteral("dmx"), dmx },
        { QStringLiteral("midi"), midi },
        { QStringLiteral("soundCards"), soundCards },
    };
}

QJsonArray StatusSnapshot::statusCues() const
{
    QJsonArray cues;
    // The list order is kept, so a cue's place in this array is the index that selectedIndex,
    // armedIndex and activeIndex refer to.
    for (int index = 0; index < cueRecords.size(); ++index)
        cues.append(statusCue(index));
    return cues;
}

QJsonObject StatusSnapshot::statusCue(int index) const
{
    const QJsonObject record = cueRecords.at(index).toObject();
    QJsonObject cue = withoutPaths(record);
    // Inserted after the copy, so these flags replace members of the same name that a record may
    // carry.
    cue.insert(QStringLiteral("ready"), cueReady(index));
    cue.insert(QStringLiteral("running"), cueRunning(index, record));
    return cue;
}

bool StatusSnapshot::cueRunning(int index, const QJsonObject& record) const
{
    // Either match is enough. With index 2 and no ids, only the cue at place 2 runs; with index -1
    // and the id "a", each cue whose id is "a" does, wherever it stands.
    return running.contains(index, record.value(QStringLiteral("id")).toString());
}
