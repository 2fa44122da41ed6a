#pragma once

#include <QJsonArray>

#include <deque>

// The sound-card records of sought passes under the ids they sounded under before their seek.
// A seek gives its pass a new name at once, but the new position sounds only once its decoder
// has brought it; until then the old position's audio, queued on the cards, sounds on under the
// old name, and the cards fade it out where the new position takes over (SoundCardOutputs::splice).
// A tail leaves the cards KeptMs after its seek, long after it ran out or faded away.
//
// Bounded at Capacity tails: a further seek drops the oldest tail and counts it in `dropped`.
// Every tail's sources count against the cards' mixers' source limit for as long as it is kept,
// so the bound is small; a tail that sounds lasts no longer than what the cards had queued for
// it, so that dropping the oldest of so many seeks in a row cuts nothing that is still heard.
//
// GUI thread only.
class SeekTails
{
public:
    // How long a tail's records stay on the cards after its seek: beyond everything the cards
    // keep queued for a pass (their queue, and the lead of a pass placed again after its audio
    // came late), so that the old position has run out or faded away by then.
    static constexpr qint64 KeptMs = 500;
    static constexpr size_t Capacity = 8;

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
