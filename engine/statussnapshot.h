#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QSet>
#include <QString>

// Which cues a status shows as running: the engine's own player plays one cue, known by its
// place in the list; the cue runtime's runs know their cues by id.
struct RunningCues
{
    int index = -1;
    QSet<QString> ids;

    bool contains(int position, const QString& id) const { return position == index || ids.contains(id); }
    bool operator==(const RunningCues& other) const = default;
};

// The engine's status as one value: what the HTTP API answers and what a window shows. Taken
// on the GUI thread (Engine::snapshot), where it costs no more than the runs in progress: the
// cue records are held as the show's list shares them, and the status cues (no media paths,
// with their ready and running flags) are made from them by whoever reads the value. A copy
// may go to any thread.
struct StatusSnapshot
{
    // The cue shown as the next GO: the selection, or with the cue runtime the armed cue.
    int selectedIndex = -1;
    int inspectedIndex = -1;
    // The ready cue.
    int armedIndex = -1;
    QJsonArray runningInstances;
    int activeIndex = -1;
    QString cueName;
    QString activeCueName;
    QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    double masterDb = 0.0;
    bool muted = false;
    QString error;
    QString dmx;
    QString midi;
    // The sound cards' state ("state" and "error"): a show whose cards have no sound server runs
    // silent, and the status names why for as long as it lasts.
    QJsonObject soundCards { { QStringLiteral("state"), QStringLiteral("none") }, { QStringLiteral("error"), QString() } };
    // The show's cue records as they stood, and which of them run.
    QJsonArray cueRecords;
    RunningCues running;

    // The status body as controllers read it.
    QJsonObject toJson() const;
    // Every member of that body but "cues".
    QJsonObject members() const;
    // The "cues" member: one status cue per cue record.
    QJsonArray statusCues() const;
    // The status cue of the record at `index` of cueRecords.
    QJsonObject statusCue(int index) const;
    bool cueReady(int index) const { return index == armedIndex; }
    bool cueRunning(int index, const QJsonObject& record) const;

    bool operator==(const StatusSnapshot& other) const = default;
};
