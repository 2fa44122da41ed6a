/*
 * Reads and rewrites a marker list inside cue 0. Both editing functions sort and store first, then
 * change one row and store again, so a row number means the same as in the list last returned by
 * sorted.
 */
#include "timeline/cuemarkers.h"

#include "engine/engine.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace CueMarkers {

qint64 position(const QJsonObject& marker)
{
    // Text, fractions such as 1500.5, NaN and infinities all give 0. The range check also keeps
    // the cast to qint64 defined.
    const QJsonValue value = marker.value(QStringLiteral("positionMs"));
    const double ms = value.toDouble(0.0);
    // Doubles hold whole numbers exactly up to 2^53; beyond that a time means nothing.
    constexpr double Exact = 9007199254740992.0;
    return value.isDouble() && ms == std::floor(ms) && std::fabs(ms) <= Exact ? qint64(ms) : 0;
}

QJsonArray sorted(Engine& engine, const QString& key)
{
    if (engine.cues.isEmpty())
        return {};
    QList<QJsonObject> markers;
    for (const QJsonValue& marker : engine.cues.at(0).toObject().value(key).toArray())
        markers << marker.toObject();
    // Markers with equal times keep their order, so their rows do not swap between calls.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const QJsonObject& a, const QJsonObject& b) { return position(a) < position(b); });
    QJsonArray list;
    for (const QJsonObject& marker : std::as_const(markers))
        list.append(marker);
    store(engine, key, list);
    return list;
}

void store(Engine& engine, const QString& key, const QJsonArray& markers)
{
    if (engine.cues.isEmpty())
        return;
    QJsonObject cue = engine.cues.at(0).toObject();
    cue.insert(key, markers);
    engine.cues.replace(0, cue);
}

qint64 milliseconds(double seconds)
{
    // To the nearest, not truncated: 1.005 s times 1000 is 1004.999… in floating point.
    return std::llround(seconds * 1000.0);
}

void remove(Engine& engine, const QString& key, int row)
{
    QJsonArray markers = sorted(engine, key);
    if (row < 0 || row >= markers.size())
        return;
    markers.removeAt(row);
    store(engine, key, markers);
}

// The moved marker keeps its row until the next sort. With times 100, 200, 300, moving row 0 to
// 250 stores 250, 200, 300; sorted then returns 200, 250, 300, so the caller must fetch its rows
// again.
void move(Engine& engine, const QString& key, int row, qint64 positionMs)
{
    QJsonArray markers = sorted(engine, key);
    if (row < 0 || row >= markers.size())
        return;
    QJsonObject marker = markers.at(row).toObject();
    marker.insert(QStringLiteral("positionMs"), positionMs);
    markers.replace(row, marker);
    store(engine, key, markers);
}

}
