#pragma once

#include <QJsonArray>

#include <deque>

// The sound-card records of sought passes under the ids they sounded under before their seek.
// A seek gives its pass a new name at once, but the new position sounds only once its decoder
// has brought it; until then the old position's audio, queued on the cards, sounds on under the
// old name, and the cards fade it out where the new position takes over (SoundCardOutputs::splice).
// A tail leaves the cards KeptMs after its seek, long after it ran out or faded away.
//
// Bounded at Capacity tails: a further seek drops the oldest tail (its sound long faded by then
// unless seeks come faster than a card's queue) and counts it in `dropped`.
//
// GUI thread only.
class SeekTails
{
public:
    // How long a tail's records stay on the cards after its seek: beyond everything a decoder
    // hands over ahead of the cards, and beyond the slowest first audio of a new position.
    static constexpr qint64 KeptMs = 1000;
    static constexpr size_t Capacity = 32;

    void add(const QJsonArray& records, qint64 nowMs);
    // Drops the tails older than KeptMs; true when the records changed since the last call.
    bool expire(qint64 nowMs);
    void clear();
    // The records of every tail, to follow the passes' own.
    void appendTo(QJsonArray& records) const;

    quint64 dropped = 0;

private:
    struct Tail
    {
        QJsonArray records;
        qint64 sinceMs = 0;
    };

    std::deque<Tail> tails;
    bool changed = false;
};
