#include "runtime/cuelistindex.h"

#include <QJsonObject>

int CueListIndex::indexOf(const QJsonArray& cues, const QString& id)
{
    if (version.changed(cues))
        rebuild(cues);
    return positions.value(id, -1);
}

void CueListIndex::rebuild(const QJsonArray& cues)
{
    positions.clear();
    positions.reserve(cues.size());
    // From the bottom up: of cues that share an id, the first one counts, as a scan from the
    // top would find.
    for (int i = int(cues.size()) - 1; i >= 0; --i)
        positions.insert(cues.at(i).toObject().value(QStringLiteral("id")).toString(), i);
}
