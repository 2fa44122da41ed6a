/*
 * Turns marker records into timed MIDI messages and keeps track of what they leave sounding.
 * start() and enqueue() fill the schedule through append(), which gives a Note or CC and its
 * release one shared serial, then sort it by time. advance() walks a cursor over that list and
 * updates holding, the map from a slot to the action that last took it. stop() and stopOwner()
 * turn entries of that map into release messages.
 */
#include "control/miditimeline.h"

#include "control/midimessage.h"
#include "engine/cueplayback.h"

#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

// Note, NoteOff and PC actions share the note slots, so a Note Off action ends the hold of
// the note it names; controllers sort after every note.
int slotKey(const QString& type, int channel, int number)
{
    // The channel sits above the seven bits of the number, so different channels do not collide: a
    // Note on channel 2 with number 60 gives 36864 + 128 + 60 = 37052.
    const int kind = type == QLatin1String("CC") ? 0xB0 : 0x90;
    return (kind << 8) + ((channel - 1) << 7) + number;
}

// Marker times come from edited documents; a sum past the clock's range waits forever
// instead of wrapping round into the past.
qint64 later(qint64 atMs, qint64 byMs)
{
    if (byMs > 0 && atMs > std::numeric_limits<qint64>::max() - byMs)
        return std::numeric_limits<qint64>::max();
    return atMs + byMs;
}

void sortByTime(QList<MidiTimeline::Event>& events)
{
    // Stability matters at equal times: a Note with holdMs 0 and its release share one atMs, and
    // the release must stay behind its start to find it in holding.
    std::stable_sort(events.begin(), events.end(),
        [](const MidiTimeline::Event& a, const MidiTimeline::Event& b) { return a.atMs < b.atMs; });
}

}

void MidiTimeline::start(const QJsonArray& markers, qint64 fromMs)
{
    schedule.clear();
    cursor = 0;
    for (const QJsonValue& marker : markers) {
        const QJsonObject record = marker.toObject();
        const qint64 positionMs = CuePlayback::integer(record, QStringLiteral("positionMs"), 0);
        for (const QJsonValue& action : record.value(QStringLiteral("actions")).toArray())
            append(action.toObject(), positionMs, fromMs);
    }
    sortByTime(schedule);
}

void MidiTimeline::append(const QJsonObject& action, qint64 positionMs, qint64 fromMs)
{
    const QJsonValue typeValue = action.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("Note");
    const qint64 channel = CuePlayback::integer(action, QStringLiteral("channel"), 1);
    const qint64 number = CuePlayback::integer(action, QStringLiteral("number"), 60);
    const qint64 value = CuePlayback::integer(action, QStringLiteral("value"), 127);
    const qint64 delayMs = CuePlayback::integer(action, QStringLiteral("delayMs"), 0);
    const qint64 holdMs = CuePlayback::integer(action, QStringLiteral("holdMs"), 200);
    const bool fits = channel >= 1 && channel <= 16 && number >= 0 && number <= 127 && value >= 0 && value <= 127;
    // The ranges are checked in 64 bits before the casts, so a huge number cannot wrap into a
    // valid one; message 0 marks an action to drop.
    const quint32 message = fits ? midiMessage(type, int(channel), int(number), int(value)) : 0;
    const qint64 atMs = later(positionMs, delayMs);
    if (message == 0 || delayMs < 0 || holdMs < -1 || atMs < fromMs)
        return;
    const int key = slotKey(type, int(channel), int(number));
    const qint64 sequence = qint64(++serial);
    schedule.append({ atMs, message, sequence, key, false, QString() });
    const bool holds = type == QLatin1String("Note") || type == QLatin1String("CC");
    // A holdMs of -1 means no timed release. With a marker at 1000, a delay of 50 and a hold of
    // 200, the message falls at 1050 and its release at 1250.
    if (holds && holdMs != -1)
        schedule.append({ later(atMs, holdMs), releaseOf(message), sequence, key, true, QString() });
}

// The message that ends what this Note On or controller message started.
quint32 MidiTimeline::releaseOf(quint32 message)
{
    const bool note = (message & 0xF0) == 0x90;
    return midiMessage(note ? QStringLiteral("NoteOff") : QStringLiteral("CC"), midiChannel(message), midiNumber(message), 0);
}

void MidiTimeline::enqueue(const QJsonArray& markers, qint64 offsetMs, qint64 fromMs, qint64 endMs, const QString& owner)
{
    MidiTimeline added;
    // Continuing the serial keeps the new sequences apart from those in the schedule and in
    // holding; a repeated one could let a release end another action's hold.
    added.serial = serial;
    added.start(markers, fromMs);
    serial = added.serial;

    schedule.remove(0, cursor);
    cursor = 0;
    for (Event& event : added.schedule) {
        // endMs is on the markers' own clock, hence the test before the shift. With endMs 1000, a
        // Note at 900 held for 200 loses its release at 1100 and stays in holding until stop(),
        // stopOwner() or a later event on its slot ends it.
        if (endMs >= 1 && event.atMs >= endMs)
            continue;
        event.atMs = later(event.atMs, offsetMs);
        event.owner = owner;
        schedule.append(event);
    }
    sortByTime(schedule);
}

QList<quint32> MidiTimeline::advance(qint64 nowMs)
{
    QList<quint32> out;
    while (cursor < schedule.size() && schedule.at(cursor).atMs <= nowMs) {
        const Event& event = schedule.at(cursor++);
        if (event.release) {
            const auto held = holding.constFind(event.key);
            // A release counts only while its own action still holds the slot. Struck at 0 and
            // again at 100 with a hold of 200, a note ignores the release at 200 and ends with the
            // one at 300.
            if (held != holding.cend() && held->sequence == event.sequence) {
                holding.erase(held);
                out.append(event.message);
            }
            continue;
        }
        switch (midiMessageKind(event.message)) {
        case MidiKind::Note:
            if (const auto held = holding.constFind(event.key); held != holding.cend())
                out.append(releaseOf(held->message));
            holding.insert(event.key, { event.sequence, event.message, event.owner });
            break;
        case MidiKind::CC:
            holding.insert(event.key, { event.sequence, event.message, event.owner });
            break;
        case MidiKind::NoteOff:
            holding.remove(event.key);
            break;
        case MidiKind::PC:
        case MidiKind::None:
            break;
        }
        out.append(event.message);
    }
    return out;
}

QList<quint32> MidiTimeline::stop(bool release)
{
    QList<quint32> out;
    for (const Owner& held : std::as_const(holding)) {
        if (midiMessageKind(held.message) == MidiKind::Note || release)
            out.append(releaseOf(held.message));
    }
    holding.clear();
    schedule.clear();
    cursor = 0;
    return out;
}

QList<quint32> MidiTimeline::stopOwner(const QString& owner)
{
    // The search starts at the cursor, so the part already sent keeps its length and the cursor
    // stays valid.
    const auto pending = std::remove_if(schedule.begin() + cursor, schedule.end(),
        [&owner](const Event& event) { return event.owner == owner; });
    schedule.erase(pending, schedule.end());
    QList<quint32> out;
    for (auto held = holding.begin(); held != holding.end();) {
        if (held->owner != owner) {
            ++held;
            continue;
        }
        out.append(releaseOf(held->message));
        held = holding.erase(held);
    }
    return out;
}
