#pragma once

#include <QAudioBuffer>
#include <QJsonArray>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <vector>

// The heads of new passes that a sound card places itself (SoundCardOutputs::floatHead). The
// runtime gives such a pass a provisional anchor read on its own thread, a whole hand-off later
// than the card could play it; the card instead places the head on its own thread when it takes
// the pass over: at the first frame of its next rewrite, which the stream keeps as far ahead of
// the device as the server lately took to take a rewrite, and never before the pass's floor (what
// its decoder needs to stay ahead). Until then the pass's records and audio wait here; once
// placed, both are moved by the whole milliseconds the head moved, until the runtime has moved
// the pass's anchor by as much (settle): from then on they come moved already.
//
// No lock of its own: the card holds its mutex for every call.
class FloatingHeads
{
public:
    struct Held
    {
        QString sourceId;
        QAudioBuffer buffer;
        qint64 startMs = 0;
    };

    // Pass `passId` sounds from runtime time provisionalMs by its anchor as it stands, and may
    // sound no earlier than floorMs.
    void add(const QString& passId, qint64 provisionalMs, qint64 floorMs);
    void clear() { heads.clear(); }
    bool empty() const { return heads.empty(); }

    // The passes that the records name now: a head that records named and no longer name is
    // forgotten (its pass ended or was sought under another name).
    void named(const QSet<QString>& sourceIds);
    // A head that records name and that waits to be placed.
    bool waiting() const;
    // Whether this source's audio waits for its head's placement.
    bool holds(const QString& sourceId) const;
    void hold(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    // How much later (negative: earlier) than its own records and audio say this source sounds:
    // its head was placed and the runtime has not yet moved its anchor.
    qint64 shiftMsOf(const QString& sourceId) const;
    // The records as the card's mixers take them: those of a waiting head left out, those of a
    // placed one moved.
    QJsonArray forMixer(const QJsonArray& records) const;
    // Whether any of these records belongs to a head placed or settled in this call's sense.
    bool concerns(const QJsonArray& records) const;

    // Places every waiting head that records name at runtime frame `frame` or later, on whole
    // milliseconds; returns their held audio, moved.
    std::vector<Held> place(qint64 frame);
    // Places the waiting head of this source's pass where the runtime put it; returns its held audio.
    std::vector<Held> placeAsGiven(const QString& sourceId);
    // The runtime moves the pass's anchor by the returned milliseconds: a placed head settles;
    // a waiting one settles where it is when `force`; nullopt for one that waits without
    // `force`, one settled already, or a pass that is not here. Held audio to hand to the
    // mixers goes to `audio`.
    std::optional<qint64> settle(const QString& passId, bool force, std::vector<Held>& audio);
    // The records with those of pass `passId` moved by `shiftMs`: a settled head's records as
    // the runtime gives them from then on.
    static QJsonArray movedRecords(const QJsonArray& records, const QString& passId, qint64 shiftMs);
    // The runtime frame where the head of this source's pass sounds, once placed.
    bool headFrameOf(const QString& sourceId, qint64& frame) const;

private:
    struct Head
    {
        qint64 provisionalMs = 0;
        qint64 floorMs = 0;
        bool named = false;
        bool placed = false;
        bool settled = false;
        qint64 shiftMs = 0;
        std::vector<Held> audio;
    };

    using Heads = std::map<QString, Head>;
    Heads::iterator headOf(const QString& sourceId);
    Heads::const_iterator headOf(const QString& sourceId) const;
    static std::vector<Held> moved(Head& head);

    Heads heads; // by pass id
};
