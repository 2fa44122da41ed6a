/*
 * Turns marker actions into timed events and plays them into a map of channel states, which is
 * then rendered as bytes per universe. start() or enqueue() fills and sorts the event list,
 * advance() applies what is due and moves fades on, and universes() reads the resulting levels.
 * The cursor splits the list into applied events before it and pending ones from it on, so code
 * that changes the list must keep the two in step. Channel states outlive the schedule: a level
 * stays until an action or a reset changes it.
 */
#include "control/dmx/dmxmixer.h"

#include "control/dmx/dmxwire.h"
#include "engine/cueplayback.h"

#include <algorithm>
#include <cmath>

namespace {

const QString Protocol = QStringLiteral("protocol");
const QString Universe = QStringLiteral("universe");
const QString ChannelKey = QStringLiteral("channel");
const QString ChannelEnd = QStringLiteral("channelEnd");
const QString Value = QStringLiteral("value");
const QString FadeMs = QStringLiteral("fadeMs");
const QString DelayMs = QStringLiteral("delayMs");
const QString HoldMs = QStringLiteral("holdMs");
const QString PositionMs = QStringLiteral("positionMs");

qint64 clampTime(qint64 ms)
{
    return std::clamp(ms, -DmxMixer::TimeLimitMs, DmxMixer::TimeLimitMs);
}

// A whole-millisecond time of a record; fractions and numbers beyond 64 bits count as missing.
qint64 wholeMs(const QJsonObject& record, const QString& key, qint64 fallback)
{
    return clampTime(CuePlayback::integer(record, key, fallback));
}

// A key that may be missing but, when present, must be a number at least the minimum.
bool numberAtLeast(const QJsonObject& action, const QString& key, double minimum)
{
    // An explicit null or a string is refused, while a missing key passes and gets its default
    // when read.
    const QJsonValue value = action.value(key);
    return value.isUndefined() || (value.isDouble() && value.toDouble() >= minimum);
}

// A marker at 1000 with a delay of 250 applies at 1250, on the marker's own time and before any
// offset.
qint64 actionTime(const QJsonObject& marker, const QJsonObject& action)
{
    return wholeMs(marker, PositionMs, 0) + wholeMs(action, DelayMs, 0);
}

// Without an end channel the action covers just its first channel.
int channelEnd(const QJsonObject& action, qint64 channel)
{
    return int(CuePlayback::integer(action, ChannelEnd, channel));
}

// universes() takes this key apart again at its colons, so both must agree on the format.
QString channelKey(const QString& protocol, qint64 universe, int channel)
{
    return protocol + QLatin1Char(':') + QString::number(universe) + QLatin1Char(':') + QString::number(channel);
}

}

bool DmxMixer::validAction(const QJsonObject& action)
{
    const QString protocol = action.value(Protocol).toString();
    // The fallback of -1 makes a missing universe fail, and the range is checked in 64 bits so
    // that the cast to int cannot wrap.
    const qint64 universe = CuePlayback::integer(action, Universe, -1);
    if (universe < 0 || universe > 65535 || !DmxWire::validUniverse(protocol, int(universe)))
        return false;
    const qint64 channel = CuePlayback::integer(action, ChannelKey, 0);
    const qint64 last = CuePlayback::integer(action, ChannelEnd, channel);
    if (channel < 1 || last < channel || last > DmxWire::UniverseSize)
        return false;
    const qint64 value = CuePlayback::integer(action, Value, -1);
    if (value < 0 || value > 255)
        return false;
    return numberAtLeast(action, FadeMs, 0) && numberAtLeast(action, DelayMs, 0) && numberAtLeast(action, HoldMs, -1);
}

void DmxMixer::start(const QJsonArray& markers, qint64 fromMs)
{
    events.clear();
    cursor = 0;
    fromMs = clampTime(fromMs);
    for (const QJsonValue& markerValue : markers) {
        const QJsonObject marker = markerValue.toObject();
        for (const QJsonValue& actionValue : marker.value(QStringLiteral("actions")).toArray()) {
            const QJsonObject action = actionValue.toObject();
            const qint64 t = actionTime(marker, action);
            if (t >= fromMs && validAction(action))
                events.append({t, action, QString()});
        }
    }
    sort();
}

void DmxMixer::enqueue(const QJsonArray& markers, qint64 offsetMs, qint64 fromMs, qint64 endMs, const QString& owner)
{
    // Applied events go first, so that everything sorted afterwards is pending. If they stayed, a
    // new event earlier than them would sort in before the cursor and never fire.
    if (cursor > 0) {
        events.remove(0, cursor);
        cursor = 0;
    }
    offsetMs = clampTime(offsetMs);
    fromMs = clampTime(fromMs);
    endMs = clampTime(endMs);
    for (const QJsonValue& markerValue : markers) {
        const QJsonObject marker = markerValue.toObject();
        for (const QJsonValue& actionValue : marker.value(QStringLiteral("actions")).toArray()) {
            const QJsonObject action = actionValue.toObject();
            const qint64 t = actionTime(marker, action);
            // The window is tested before the shift: with fromMs 1000, endMs 2000 and an offset of
            // 10000, an action at 1500 is queued at 11500 and one at 2000 is left out.
            if (validAction(action) && t >= fromMs && (endMs < 1 || t < endMs))
                events.append({clampTime(t + offsetMs), action, owner});
        }
    }
    sort();
}

void DmxMixer::sort()
{
    // Stable, so actions due at the same time keep the order they were added in and the later one
    // wins on a shared channel.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.timeMs < b.timeMs; });
}

void DmxMixer::advance(qint64 nowMs)
{
    nowMs = clampTime(nowMs);
    // Events overdue after a long gap are applied in time order, each at its own time rather than
    // at nowMs, so the result does not depend on how often ticks come.
    while (cursor < events.size() && events.at(cursor).timeMs <= nowMs) {
        const Event event = events.at(cursor);
        ++cursor;
        ++applied;
        apply(event);
    }
    for (Channel& channel : channels) {
        if (channel.active)
            valueAt(channel, nowMs);
    }
}

void DmxMixer::apply(const Event& event)
{
    const QJsonObject& action = event.action;
    const QString protocol = action.value(Protocol).toString();
    const qint64 universe = CuePlayback::integer(action, Universe, 0);
    const int first = int(CuePlayback::integer(action, ChannelKey, 0));
    const int last = channelEnd(action, first);
    // Any other transition is a cut: fadeMs is then ignored and the hold counts from the event's
    // time.
    const bool fade = action.value(QStringLiteral("transition")) == QJsonValue(QStringLiteral("Fade"));
    const QString endAction = action.value(QStringLiteral("endAction")).toString(QStringLiteral("Hold"));
    for (int c = first; c <= last; ++c) {
        Channel& channel = channels[channelKey(protocol, universe, c)];
        // The running fade is evaluated at the event's time. A fade from 0 to 200 that started at
        // 1000 and lasts 1000 hands over 100 to an event at 1500, even if the tick comes at 1540.
        const double level = channel.active ? valueAt(channel, event.timeMs) : channel.current;
        channel.current = channel.from = channel.restore = level;
        channel.to = double(CuePlayback::integer(action, Value, 0));
        channel.startMs = event.timeMs;
        channel.fadeMs = fade ? wholeMs(action, FadeMs, 0) : 0;
        channel.holdMs = wholeMs(action, HoldMs, -1);
        channel.endAction = endAction;
        channel.active = true;
        // The latest action takes the channel over, so stopping the previous owner no longer
        // touches it.
        channel.owner = event.owner;
    }
}

double DmxMixer::valueAt(Channel& channel, qint64 atMs)
{
    if (!channel.active)
        return channel.current;
    double progress = 1;
    // A cut keeps progress at 1, which also avoids dividing by zero.
    if (channel.fadeMs != 0)
        progress = std::clamp(double(atMs - channel.startMs) / double(channel.fadeMs), 0.0, 1.0);
    channel.current = channel.from + (channel.to - channel.from) * progress;
    // A start at 1000 with a fade of 500 and a hold of 2000 ends at 3500. A hold of -1 skips this,
    // and the channel stays active.
    if (channel.holdMs >= 0 && atMs >= channel.startMs + channel.fadeMs + channel.holdMs) {
        if (channel.endAction == QLatin1String("Reset"))
            channel.current = 0;
        else if (channel.endAction == QLatin1String("Restore"))
            channel.current = channel.restore;
        else
            channel.current = channel.to;
        // The end action runs once; the inactive channel then keeps its level and is still
        // rendered.
        channel.active = false;
    }
    return channel.current;
}

void DmxMixer::stop(bool reset)
{
    events.clear();
    cursor = 0;
    // The channels stay in the map, so their universes are still rendered, with the last levels or
    // with zeros.
    for (Channel& channel : channels) {
        channel.active = false;
        if (reset)
            channel.current = 0;
    }
}

void DmxMixer::stopOwner(const QString& owner, bool reset)
{
    // Going backwards keeps the indexes still to visit valid after a removal, and stopping at the
    // cursor leaves the applied part, and so the cursor itself, untouched.
    for (int i = int(events.size()) - 1; i >= cursor; --i) {
        if (events.at(i).owner == owner)
            events.removeAt(i);
    }
    // Channels whose action has already ended still carry their owner, so a reset zeroes them as
    // well.
    for (Channel& channel : channels) {
        if (channel.owner != owner)
            continue;
        channel.active = false;
        if (reset)
            channel.current = 0;
    }
}

QMap<QString, QByteArray> DmxMixer::universes() const
{
    // Sent up to 44 times a second with thousands of channels: the keys are read in place, and
    // the channels of one universe, which lie together in key order, share one lookup of it.
    QMap<QString, QByteArray> result;
    // A view into a key of the channel map; it stays valid because nothing changes that map during
    // the loop.
    QStringView universeKey;
    QByteArray* universe = nullptr;
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        const QStringView key(it.key());
        if (key.count(QLatin1Char(':')) != 2)
            continue;
        const qsizetype colon = key.lastIndexOf(QLatin1Char(':'));
        const int channel = key.sliced(colon + 1).toInt();
        if (channel < 1 || channel > DmxWire::UniverseSize)
            continue;
        // For "sACN:1:17" the universe key is "sACN:1" and the level goes to byte 16. A new buffer
        // starts with 512 zeros, so channels without a state are sent as 0.
        if (!universe || key.first(colon) != universeKey) {
            universeKey = key.first(colon);
            universe = &result[universeKey.toString()];
            if (universe->isEmpty())
                *universe = QByteArray(DmxWire::UniverseSize, '\0');
        }
        (*universe)[channel - 1] = char(std::clamp(std::round(it.value().current), 0.0, 255.0));
    }
    return result;
}
