#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QString>

// The engine's status as one value: what the HTTP API answers and what a window shows. Taken
// on the GUI thread (Engine::snapshot); a copy may go anywhere. The cues carry no media paths.
struct StatusSnapshot
{
    // The cue shown as the next GO: the selection, or with the cue runtime the armed cue.
    int selectedIndex = -1;
    int inspectedIndex = -1;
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
    QJsonArray cues;

    // The status body as controllers read it.
    QJsonObject toJson() const;

    bool operator==(const StatusSnapshot& other) const = default;
};
