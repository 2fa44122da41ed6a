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

// The record with `cuesText` written as the value of its "cues" member. A JSON object writes
// its members in key order, so the members met before "cues" come before the array in the
// text and the others after it; "cues" needs no escaping.
ApiBody around(const QJsonObject& record, const QByteArray& cuesText)
{
    QJsonObject before;
    QJsonObject after;
    bool passed = false;
    for (auto member = record.constBegin(); member != record.constEnd(); ++member) {
        if (member.key() == CuesKey)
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
    return ApiBody { { head, cuesText, tail } };
}

} // namespace

ApiBody ApiStatusBody::status(const StatusSnapshot& snapshot)
{
    QJsonObject record = snapshot.members();
    record.insert(CuesKey, QJsonArray());
    return around(record, cuesText(snapshot));
}

ApiBody ApiStatusBody::cueList(const StatusSnapshot& snapshot)
{
    return around(QJsonObject { { CuesKey, QJsonArray() } }, cuesText(snapshot));
}

const QByteArray& ApiStatusBody::cuesText(const StatusSnapshot& snapshot)
{
    // Free while both lists share their data, which they do until the show's list is edited.
    if (written && snapshot.cueRecords == records && snapshot.armedIndex == armedIndex && snapshot.running == running)
        return text;
    QList<CueText> next;
    next.reserve(snapshot.cueRecords.size());
    qsizetype bytes = 2;
    for (int index = 0; index < snapshot.cueRecords.size(); ++index) {
        const QJsonValue record = snapshot.cueRecords.at(index);
        const bool same = index < cues.size() && cues.at(index).record == record;
        CueText cue = same ? cues.at(index) : CueText { record, record.toObject().value(QStringLiteral("id")).toString(), false, false, {} };
        const bool ready = snapshot.cueReady(index);
        const bool running = snapshot.running.contains(index, cue.id);
        if (!same || ready != cue.ready || running != cue.running) {
            cue.ready = ready;
            cue.running = running;
            cue.text = compactElement(snapshot.statusCue(index));
        }
        bytes += cue.text.size() + 1;
        next.append(std::move(cue));
    }
    text.clear();
    text.reserve(bytes);
    text += '[';
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (i > 0)
            text += ',';
        text += next.at(i).text;
    }
    text += ']';
    records = snapshot.cueRecords;
    armedIndex = snapshot.armedIndex;
    running = snapshot.running;
    cues = std::move(next);
    written = true;
    return text;
}
