#pragma once

#include "runtime/cuelistversion.h"

#include <QHash>
#include <QJsonArray>
#include <QString>

// Where each cue stands in the show's list, by its id. The runtime looks its runs' cues up in
// every tick, and a show's list holds hundreds of cues; reading each record's id on every lookup
// made the tick grow with the list. The positions are built once per version of the list.
class CueListIndex
{
public:
    // The position of the first cue in `cues` with `id`; -1 when there is none.
    int indexOf(const QJsonArray& cues, const QString& id);

private:
    void rebuild(const QJsonArray& cues);

    CueListVersion version;
    QHash<QString, int> positions;
};
