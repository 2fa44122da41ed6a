#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVideoFrame>

// What one cue shows on one output, as the output routes receive it. A plain value: copies
// share the frames and the JSON data implicitly, so handing it on costs no pixel copy.
struct CueOutputFrame
{
    // Pictures of the output's passes that were not shown, since the runtime was made.
    struct Drops
    {
        // Replaced by a newer picture before they could be composed.
        quint64 replaced = 0;
        // Of the old position, still brought by a decoder after a seek.
        quint64 oldPosition = 0;
    };

    bool preparing = false;
    QJsonObject cue;
    QVideoFrame frame;
    QVideoFrame previousFrame;
    QJsonArray audioSources;
    qint64 mediaTimeUs = -1;
    double opacity = 1.0;
    double blendProgress = 1.0;
    double previousOpacity = 1.0;
    double frameRate = 0.0;
    QString transitionKey;
    QString id;
    Drops drops;
};
