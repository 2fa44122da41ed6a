#pragma once

#include "control/api/apibody.h"
#include "engine/statussnapshot.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// Writes the body of a status or cue-list answer: the record serialised compactly, byte for
// byte as QJsonDocument writes it, in three pieces: the members before "cues", the text of the
// "cues" array, and the members after it. With a show of thousands of cues that text is
// megabytes, nearly all of the body, so it is kept between answers and handed out shared,
// never copied. It is made from a status snapshot's cue records: a record that is still the
// same (shared, or equal in content) with the same ready and running flags keeps its text, so
// a moved flag or an edited cue costs that cue's serialisation and one join, and an unchanged
// list costs a comparison of shared data. One writer per thread.
class ApiStatusBody
{
public:
    // The whole status record of the snapshot.
    ApiBody status(const StatusSnapshot& snapshot);
    // {"cues": the status record's cues}.
    ApiBody cueList(const StatusSnapshot& snapshot);

private:
    // One status cue's text and what it was made from.
    struct CueText
    {
        QJsonValue record;
        QString id;
        bool ready = false;
        bool running = false;
        QByteArray text;
    };

    const QByteArray& cuesText(const StatusSnapshot& snapshot);

    QJsonArray records;
    int armedIndex = -1;
    RunningCues running;
    bool written = false;
    QList<CueText> cues;
    QByteArray text;
};
