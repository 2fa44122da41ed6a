/*
 * Loosely written JSON records become usable numbers and texts here, with no state kept between
 * calls. The typed readers swap a value of the wrong type for the caller's fallback, and the cue
 * functions build their defaults and limits on top of them. Changing in, out or looping therefore
 * also changes crossfade.
 */
#include "engine/cueplayback.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace CuePlayback {

qint64 integer(const QJsonObject& record, const QString& key, qint64 fallback)
{
    const QJsonValue value = record.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Only whole numbers that fit count; 2.5 or 1e300 are as good as missing.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e18)
        return fallback;
    // The 9.0e18 bound lies below the qint64 maximum of about 9.22e18, so this conversion cannot
    // overflow.
    return qint64(number);
}

bool boolean(const QJsonObject& record, const QString& key, bool fallback)
{
    const QJsonValue value = record.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

double number(const QJsonObject& record, const QString& key, double fallback)
{
    const QJsonValue value = record.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

namespace {

QString text(const QJsonObject& record, const QString& key, const QString& fallback)
{
    const QJsonValue value = record.value(key);
    return value.isString() ? value.toString() : fallback;
}

} // namespace

qint64 in(const QJsonObject& cue)
{
    return qMax(integer(cue, QStringLiteral("timelineInMs"), 0), integer(cue, QStringLiteral("inMs"), 0));
}

// timelineOutMs can only shorten the result. With outMs 8000, a timelineOutMs of 6000 gives 6000
// and one of 9000 gives 8000. Zero or negative values count as not set.
qint64 out(const QJsonObject& cue, qint64 durationMs)
{
    const qint64 outMs = integer(cue, QStringLiteral("outMs"), 0);
    qint64 result = outMs > 0 ? outMs : durationMs;
    const qint64 timelineOut = integer(cue, QStringLiteral("timelineOutMs"), 0);
    if (timelineOut > 0 && timelineOut < result)
        result = timelineOut;
    return result;
}

// A looping cue has "Loop" in endAction, so what follows its last pass is stored under a key of
// its own.
QString after(const QJsonObject& cue)
{
    const QString key = looping(cue) ? QStringLiteral("loopEndAction") : QStringLiteral("endAction");
    return text(cue, key, QStringLiteral("Stop"));
}

qint64 delay(const QJsonObject& cue, const QString& key)
{
    return qBound<qint64>(0, integer(cue, key, 0), MaximumDelayMs);
}

bool looping(const QJsonObject& cue)
{
    return text(cue, QStringLiteral("endAction"), QString()) == QLatin1String("Loop");
}

// Without the key a cue counts as endless. Whether it loops at all is a separate question for
// looping.
bool infinite(const QJsonObject& cue)
{
    return boolean(cue, QStringLiteral("loopInfinite"), true);
}

qint64 crossfade(const QJsonObject& cue, qint64 durationMs)
{
    if (!looping(cue) || !boolean(cue, QStringLiteral("loopCrossfadeEnabled"), false))
        return 0;
    const qint64 span = out(cue, durationMs) - in(cue);
    // Half the span keeps the fades at both ends of a pass from overlapping. From 1000 to 2500 the
    // limit is 750, which cuts the default 1000 to 750. A span below 2, even a negative one, gives
    // 0 and keeps the bounds in order.
    const qint64 limit = span >= 2 ? span / 2 : 0;
    return qBound<qint64>(0, integer(cue, QStringLiteral("loopCrossfadeMs"), 1000), limit);
}

int playCount(const QJsonObject& cue)
{
    const qint64 count = integer(cue, QStringLiteral("loopPlayCount"), 1);
    // Values outside int are settled by sign before any narrowing: 5000000000 becomes
    // MaximumPlayCount, and its negative becomes 1.
    if (count > std::numeric_limits<int>::max() || count < std::numeric_limits<int>::min())
        return count > 0 ? MaximumPlayCount : 1;
    return count <= 0 ? 1 : int(qMin<qint64>(count, MaximumPlayCount));
}

} // namespace CuePlayback

double trackGainAt(const QJsonObject& record, qint64 positionMs)
{
    const double base = CuePlayback::number(record, QStringLiteral("gainDb"), 0.0);
    const QJsonValue markersValue = record.value(QStringLiteral("gainMarkers"));
    const QJsonArray markers = markersValue.isArray() ? markersValue.toArray() : QJsonArray();
    if (markers.isEmpty())
        return base;
    QJsonObject previous;
    for (const QJsonValue& item : markers) {
        const QJsonObject point = item.toObject();
        const qint64 p = CuePlayback::integer(point, QStringLiteral("positionMs"), 0);
        const double db = CuePlayback::number(point, QStringLiteral("db"), 0.0);
        // The first marker at or after the position ends the search. With -6 dB at 1000 and -12 dB
        // at 3000, position 2000 gives -9.
        if (p >= positionMs) {
            if (previous.isEmpty()) {
                // This also keeps the division below from meeting a zero p.
                if (p <= 0)
                    return db;
                const double ratio = qBound(0.0, double(positionMs) / double(p), 1.0);
                return base + (db - base) * ratio;
            }
            const qint64 q = CuePlayback::integer(previous, QStringLiteral("positionMs"), 0);
            const double level = CuePlayback::number(previous, QStringLiteral("db"), 0.0);
            const double span = double(qMax<qint64>(1, p - q));
            const double ratio = qBound(0.0, double(positionMs - q) / span, 1.0);
            return level + (db - level) * ratio;
        }
        // Of two markers at one position, the first sets the level there and the second starts the
        // next ramp, which makes a jump.
        previous = point;
    }
    return CuePlayback::number(markers.last().toObject(), QStringLiteral("db"), base);
}

int cueAudioChannels(const QString& audioMode)
{
    if (audioMode == QLatin1String("7.1"))
        return 8;
    if (audioMode == QLatin1String("5.1"))
        return 6;
    if (audioMode == QLatin1String("Mono"))
        return 1;
    // A cue without audioMode arrives as empty text and ends here, in line with the Stereo default
    // in playFile.
    return 2;
}
