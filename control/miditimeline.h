#pragma once

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>

// The MIDI messages that a cue's MIDI markers send, as a time-ordered schedule that hands out
// what is due when advanced to a clock time. It remembers which notes it left sounding and
// which controllers it set, and on whose behalf, so they can be released when a run stops,
// when one pass ends, or when the same note is struck again. A plain value: no threads, no
// timers; its owner drives it and sends every returned list in order and at once.
class MidiTimeline {
public:
    struct Event {
        qint64 atMs = 0;
        quint32 message = 0;
        qint64 sequence = 0; // serial of the action; its release carries the same one
        int key = 0;
        bool release = false;
        QString owner;
    };

    struct Owner {
        qint64 sequence = 0;
        quint32 message = 0;
        QString owner;
    };

    // Replaces the schedule by the markers' actions that fire at or after fromMs. What is
    // held stays held.
    void start(const QJsonArray& markers, qint64 fromMs);
    // Adds one owner's markers to the running schedule on a clock shifted by offsetMs; only
    // events before endMs (all when endMs is below 1) are taken.
    void enqueue(const QJsonArray& markers, qint64 offsetMs, qint64 fromMs, qint64 endMs, const QString& owner);
    // The messages due at nowMs, in sending order.
    QList<quint32> advance(qint64 nowMs);
    // Ends everything held (controllers only when release is true) and empties the schedule.
    QList<quint32> stop(bool release);
    // Drops one owner's pending events and releases what it holds.
    QList<quint32> stopOwner(const QString& owner);

    const QList<Event>& events() const { return schedule; }
    const QMap<int, Owner>& held() const { return holding; }

private:
    void append(const QJsonObject& action, qint64 positionMs, qint64 fromMs);
    static quint32 releaseOf(quint32 message);

    QList<Event> schedule;
    QMap<int, Owner> holding;
    int cursor = 0;
    quint64 serial = 0;
};
