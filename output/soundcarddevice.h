#pragma once

#include "output/cardresampler.h"
#include "output/embeddedaudiomixer.h"
#include "output/floatingheads.h"
#include "output/pausesplice.h"
#include "output/runtimeclockfollower.h"
#include "output/soundcardoutputs.h"
#include "platform/audio/soundcards.h"
#include "platform/system/priorityinheritancemutex.h"

#include <QAudioBuffer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// One sound card of the cue runtime: a stream over the card's full width (up to 8 channels) and
// the mix of the sources routed to it. Sources that share a channel map share one mixer; every
// pull renders each mixer at the card's place on the runtime clock and adds its channels onto
// the card channels the map names.
//
// The mix runs at 48 kHz on the runtime clock. The stream runs at the card's own rate, so that
// the sound server resamples nothing; a card at another rate gets the mix converted into its
// samples by a CardResampler, which places every card sample by its index alone. A pause's
// splice (PauseSplice) is cut in the 48 kHz mix before it is converted, so its stop frame and
// fades lie on the same runtime frames at any card rate.
//
// Audio submitted for frames the stream has already written (a sound started sooner than the
// audio queued ahead of the device reaches) has the stream rewrite its queued audio from there:
// the mix is a function of the runtime position alone (sources hold their audio by position,
// effects run when audio is pushed), so frames rendered again hold what was there plus the new
// audio, without a seam.
//
// Threads: setSources and setClock on the GUI thread, submit on decoding threads, the render on
// the stream's thread; statistics anywhere. `mutex` guards everything but the stream, and is
// never held while the stream is closed. The render waits for whoever holds `mutex`, so every
// holder only swaps or copies under it: records are grouped, compared and converted before it
// is taken, and a mixer hears of new records only when its own records changed.
class SoundCardDevice
{
public:
    // Opens the stream at once; it connects on its own thread. `device` is the show's name of
    // the card (lower-case hexadecimal text of its id, empty for the default output).
    SoundCardDevice(SoundCard::System& system, const QString& device, int latencyMs);
    ~SoundCardDevice(); // closes the stream (bounded)

    // The records of the sources routed to this card, with the master level.
    void setSources(const QJsonArray& records, double masterDb, bool muted);
    // True when the epoch changed and the queued audio was dropped.
    bool setClock(const RuntimeClockView& clock);
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    // The sources of pass `taking` take over from those of the passes `ending` at runtime time
    // atMs: the ending ones fade out as the taking ones fade in (SoundCardOutputs::splice).
    void splice(const QStringList& ending, const QString& taking, qint64 atMs);
    // The runtime frame where the audio queued for the sources of these passes ends, or -1.
    qint64 queuedEnd(const QStringList& passIds) const;
    // The card places the head of pass `passId` itself (FloatingHeads): false, and nothing
    // changes, while its stream cannot rewrite its queued audio.
    bool floatHead(const QString& passId, qint64 provisionalMs, qint64 floorMs);
    // Has the stream rewrite for the heads that wait, once records name them and their audio is in.
    void askFloatingHeads();
    // The milliseconds pass `passId`'s head moved, once it is placed (FloatingHeads::settle).
    std::optional<qint64> settleHead(const QString& passId, bool force);

    SoundCard::StreamStatus status() const { return stream->status(); }
    QJsonObject statistics() const;

    const QString device;

private:
    struct Group
    {
        QList<int> targets;
        EmbeddedAudioMixer mixer;
        QJsonArray records;
    };
    // The records of one call to setSources, sorted into groups before `mutex` is taken.
    struct Plan
    {
        struct Entry
        {
            QList<int> targets;
            int channels = 0;
            QJsonArray records;
        };
        std::map<QString, Entry> groups; // by the map's text
        QHash<QString, QString> sourceKeys; // source id -> group key
        QHash<QString, bool> monoSources;
    };

    // Stretches of stream frames [first, end) that a source lacked audio for, of the frames
    // rendered lately: a rewrite renders some of them again, and what it lacks replaces what
    // they lacked. At most RecentStretches, none older than RecentFrames behind the latest;
    // older ones are kept only as their sum.
    using Stretch = std::pair<qint64, qint64>;
    static constexpr qint64 RecentFrames = SoundCard::SampleRate;
    static constexpr size_t RecentStretches = 1024;

    static Plan plan(const QJsonArray& records);
    void render(float* out, int frames, int channels, int rate, qint64 frame, qint64 playNs);
    bool mix(const RuntimeClockFollower::Block& block, qint64 frame, int frames, int channels);
    void renderPart(const PauseSplice::Part& part, int channels);
    bool writtenFrameTaking(qint64 position, qint64& frame) const;
    bool soundsInQueue(const QString& sourceId, const Group& group, qint64 latencyUs) const;
    void forgetMissingFrom(qint64 frame);
    void noteMissing(qint64 origin, qint64 frame, int frames);
    void forgetOldMissing(qint64 end);
    Group& groupFor(const QString& key, const Plan::Entry& entry);
    void placeHeads(qint64 position);
    qint64 spliceOutFrame(const QString& sourceId, qint64 position);
    void applyHeadRecords();
    void pushHeld(const std::vector<FloatingHeads::Held>& audio);
    bool pushAudio(Group& group, const QString& sourceId, const QAudioBuffer& audio, qint64 startMs);

    // Shared with the stream's real-time thread: a holder it waits for runs at its priority.
    mutable PriorityInheritanceMutex mutex;
    // By the map's text; a group stays once made, so a source keeps its queue while records change.
    std::map<QString, Group> groups;
    QHash<QString, Group*> sourceGroups;
    QHash<QString, bool> monoSources;
    // Per source: the runtime frame after the last audio it handed over (forgotten when it leaves).
    QHash<QString, qint64> queuedEnds;
    RuntimeClockFollower follower;
    FloatingHeads heads;
    CardResampler resampler;
    // Whether the clock last set was running: a pause is the step from true to false.
    bool clockRunning = false;
    qint64 clockOriginNs = 0;
    // Where the sound stopped for the last pause and goes on after it.
    PauseSplice pauseSplice;
    QList<float> mixed;
    std::vector<float> wide; // the 48 kHz mix over the card's channels, reused by every render
    std::vector<Stretch> renderMissing; // reused by every render
    std::deque<Stretch> recentMissing;
    quint64 olderMissing = 0;
    // GUI thread only: the records each group's mixer was last given, so that unchanged groups
    // are left alone without comparing under `mutex`.
    std::map<QString, QJsonArray> appliedRecords;
    double masterDb = 0.0;
    bool muted = false;
    // Last member: closed first, so that no render runs while the rest goes.
    std::unique_ptr<SoundCard::Stream> stream;
};
