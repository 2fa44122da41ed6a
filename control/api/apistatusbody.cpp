#include "control/api/apistatusbody.h"

#include <QJsonDocument>

namespace {

const QString CuesKey = QStringLiteral("cues");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One element as it appears inside a compact array: the array of it alone without "[" and "]".
QByteArray compactElement(const QJsonValue& value)
{
    const QByteArray alone = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return alone.sliced(1, alone.size() - 2);
}

QByteArray joinedArray(const QList<QByteArray>& elements)
{
    qsizetype bytes = 2 + std::max<qsizetype>(0, elements.size() - 1);
    for (const QByteArray& element : elements)
        bytes += element.size();
    QByteArray text;
    text.reserve(bytes);
    text += '[';
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            text += ',';
        text += elements.at(i);
    }
    text += ']';
    return text;
}

} // namespace

ApiBody ApiStatusBody::write(const QJsonObject& record)
{
    const auto found = record.constFind(CuesKey);
    if (found == record.constEnd() || !found->isArray())
        return ApiBody { { compact(record) } };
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
    QByteArray head = compact(before);
    head.chop(1); // "}"
    if (!before.isEmpty())
        head += ',';
    head += "\"cues\":";
    QByteArray tail = after.isEmpty() ? QByteArray("}") : ',' + compact(after).sliced(1); // after its "{"
    return ApiBody { { head, cuesText(found->toArray()), tail } };
}

const QByteArray& ApiStatusBody::cuesText(const QJsonArray& current)
{
    // Free while both arrays share their data, which Engine::state keeps doing while neither
    // the cue list nor a cue's flags changed.
    if (!text.isEmpty() && current == cues)
        return text;
    // A cue that is still the same record (shared, or equal in content) keeps its text, so a
    // changed flag costs one cue's serialisation and one join, not the whole list's.
    QList<QByteArray> texts;
    texts.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i) {
        const QJsonValue cue = current.at(i);
        const bool same = i < cues.size() && cues.at(i) == cue;
        texts.append(same ? cueTexts.at(i) : compactElement(cue));
    }
    cues = current;
    cueTexts = std::move(texts);
    text = joinedArray(cueTexts);
    return text;
}
