#pragma once

#include "control/api/apibody.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// Writes the body of a status or cue-list answer: the record serialised compactly, byte for
// byte as QJsonDocument writes it, in three pieces: the members before "cues", the text of the
// "cues" array, and the members after it. The cue-list text is kept between answers and handed
// out shared, never copied; when cues change only those cues are written again. With a show of
// thousands of cues that text is megabytes, nearly all of the body.
class ApiStatusBody
{
public:
    ApiBody write(const QJsonObject& record);

private:
    const QByteArray& cuesText(const QJsonArray& cues);

    QJsonArray cues;
    // The compact text of each cue of cues, and all of them joined as the array's text.
    QList<QByteArray> cueTexts;
    QByteArray text;
};
