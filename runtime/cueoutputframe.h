#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVideoFrame>

// What one cue shows on one output, as the output routes receive it. A plain value: copies
// share the frames and the JSON data implicitly, so handing it on costs no pixel copy.
struct CueOutputFrame
{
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
};
