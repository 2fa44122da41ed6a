#pragma once

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QString>

// What a ThreadedPlayer's QMediaPlayer answers, as one record: published by the player's thread
// after every command and every report of the player, read by the owner. `generation` is the
// number of the owner's last command that the player had carried out when the record was made.
struct ThreadedPlayerState
{
    quint64 generation = 0;
    QMediaPlayer::PlaybackState playbackState = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus mediaStatus = QMediaPlayer::NoMedia;
    qint64 position = 0;
    // Monotonic time (ns) since which `position` stands while the player's clock is seen to run;
    // 0 while it is not (a record a command made, a player that has not moved since it started).
    qint64 positionStampNs = 0;
    qint64 duration = 0;
    bool hasAudio = false;
    bool hasVideo = false;
    QMediaPlayer::Error error = QMediaPlayer::NoError;
    QString errorString;
    QMediaMetaData metaData;
};
