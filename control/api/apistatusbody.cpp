#include "control/api/apistatusbody.h"

#include <QJsonDocument>

namespace {

const QString CuesKey = QStringLiteral("cues");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray ApiStatusBody::write(const QJsonObject& record)
{
    const auto found = record.constFind(CuesKey);
    if (found == record.constEnd() || !found->isArray())
        return compact(record);
    // A JSON object writes its members in key order, so the members met before "cues" come
    // before the array in the text and the others after it; "cues" needs no escaping.
    QJsonObject before;
    QJsonObject after;
    bool passed = false;
    for (auto member = record.constBegin(); member != record.constEnd(); ++member) {
        if (member == found)
            passed = true;
        else
            (passed ? after : before).insert(member.key(), member.value());
    }
    QByteArray body = compact(before);
    body.chop(1); // "}"
    if (!before.isEmpty())
        body += ',';
    body += "\"cues\":";
    body += cuesText(found->toArray());
    if (after.isEmpty())
        body += '}';
    else
        body += ',' + compact(after).sliced(1); // after its "{"
    return body;
}

const QByteArray& ApiStatusBody::cuesText(const QJsonArray& current)
{
    // Free while both arrays share their data, which Engine::state keeps doing while neither
    // the cue list nor a cue's flags changed; a content comparison otherwise.
    if (text.isEmpty() || current != cues) {
        cues = current;
        text = QJsonDocument(current).toJson(QJsonDocument::Compact);
    }
    return text;
}
