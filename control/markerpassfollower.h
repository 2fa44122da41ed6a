#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// Follows the marker timelines that the cue runtime publishes, one record per live pass, for
// the DMX and MIDI marker schedules: which passes appeared since the last look, and from where
// their markers play, and which have gone. GUI thread only.
class MarkerPassFollower
{
public:
    // A pass first seen within this time after its beginning still plays its markers from the
    // beginning; one joined later skips those before its position.
    static constexpr qint64 JoinGraceMs = 100;

    struct Joined
    {
        QString id;
        QJsonObject record;
        qint64 fromMs = 0;
    };

    struct Changes
    {
        QList<Joined> joined;
        QStringList left;
    };

    Changes follow(const QJsonArray& timelines);
    // Every pass counts as new on the next look.
    void forget() { known.clear(); }

private:
    QSet<QString> known;
};
