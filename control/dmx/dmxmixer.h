#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Plays the DMX markers of cues: a time-ordered schedule of channel actions (cuts and linear
// fades with holds and end actions) applied on the caller's clock, rendered as full universes.
// This is the one reading of a DMX marker action; the editor writes actions and everything
// else passes them on. A plain value without threads or timers; used on the GUI thread.
class DmxMixer
{
public:
    struct Event
    {
        qint64 timeMs = 0;
        QJsonObject action;
        QString owner;
    };

    struct Channel
    {
        double current = 0;
        double from = 0;
        double to = 0;
        double restore = 0; // level just before the action, for "Restore"
        qint64 startMs = 0;
        qint64 fadeMs = 0;
        qint64 holdMs = -1; // -1 holds until a stop
        QString endAction;
        bool active = false;
        QString owner;
    };

    // Every time the mixer computes with is held within this bound, so that sums of marker
    // positions, delays, fades, holds and offsets read from a project never overflow.
    static constexpr qint64 TimeLimitMs = qint64(1) << 52;

    // Replaces the schedule by the markers' actions that apply at or after fromMs; channel
    // states stay.
    void start(const QJsonArray& markers, qint64 fromMs);

    // Adds one owner's actions shifted by offsetMs, for actions at or after fromMs and, when
    // endMs is 1 or more, before endMs (both on the markers' own time).
    void enqueue(const QJsonArray& markers, qint64 offsetMs, qint64 fromMs, qint64 endMs, const QString& owner);

    // Applies every due event, then brings every active channel to nowMs.
    void advance(qint64 nowMs);

    // Brings one channel to atMs and returns its level.
    static double valueAt(Channel& channel, qint64 atMs);

    // Drops the schedule and deactivates every channel; with reset every level becomes 0.
    void stop(bool reset);

    // Drops one owner's pending events and deactivates the channels it set last.
    void stopOwner(const QString& owner, bool reset);

    // Universe key ("sACN:1") to 512 bytes of the current levels.
    QMap<QString, QByteArray> universes() const;

    // True when the action would be scheduled.
    static bool validAction(const QJsonObject& action);

    const QMap<QString, Channel>& channelStates() const { return channels; }
    const QList<Event>& schedule() const { return events; }
    int position() const { return cursor; }
    // Events applied since the mixer was made: a change tells the caller that levels moved.
    quint64 appliedCount() const { return applied; }
    // The time of the next pending event, none when nothing is pending.
    std::optional<qint64> nextEventMs() const
    {
        return cursor < events.size() ? std::optional<qint64>(events.at(cursor).timeMs) : std::nullopt;
    }

private:
    void apply(const Event& event);
    void sort();

    QMap<QString, Channel> channels;
    QList<Event> events;
    int cursor = 0;
    quint64 applied = 0;
};
