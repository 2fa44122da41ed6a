/*
 * Compares the ids of a published list with the set kept from the previous call. Ids not yet in
 * the set are reported as joined with a start position, and ids that vanished as left.
 */
#include "control/markerpassfollower.h"

#include "engine/cueplayback.h"

MarkerPassFollower::Changes MarkerPassFollower::follow(const QJsonArray& timelines)
{
    Changes changes;
    QSet<QString> current;
    for (const QJsonValue& value : timelines) {
        const QJsonObject record = value.toObject();
        const QString id = record.value(QStringLiteral("id")).toVariant().toString();
        current.insert(id);
        if (known.contains(id))
            continue;
        const qint64 begin = CuePlayback::integer(record, QStringLiteral("beginMs"), 0);
        const qint64 position = CuePlayback::integer(record, QStringLiteral("positionMs"), 0);
        // With a begin of 0, position 100 still starts at 0, while position 101 starts at 101.
        changes.joined.append({ id, record, begin + JoinGraceMs < position ? position : begin });
    }
    for (const QString& id : std::as_const(known)) {
        if (!current.contains(id))
            changes.left.append(id);
    }
    known = current;
    return changes;
}
