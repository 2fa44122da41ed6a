#pragma once

#include <QJsonArray>
#include <QString>

#include <vector>

// The sound-card records of sought passes under the ids they sounded under before the seek. A
// seek moves a pass to a new name at once, but its new position sounds only once its decoder has
// brought it; until then its old position's audio, queued on the cards, sounds on under the old
// name, and where the new position begins the cards splice the two (SoundCardOutputs::splice).
// A tail leaves the cards a while after its seek, long after it ran out or was spliced away.
//
// GUI thread only.
class SeekTails
{
public:
    // How long a tail's records stay on the cards after its seek: beyond everything a decoder
    // hands over ahead of the cards, and beyond the slowest first audio of a new position.
    static constexpr qint64 KeptMs = 1000;

    void add(const QJsonArray& records, qint64 nowMs);
    // Drops the tails older than KeptMs; true when the records changed since the last call.
    bool expire(qint64 nowMs);
    void clear();
    // The records of every tail, to follow the passes' own.
    void appendTo(QJsonArray& records) const;

private:
    struct Tail
    {
        QJsonArray records;
        qint64 sinceMs = 0;
    };

    std::vector<Tail> tails;
    bool changed = false;
};
