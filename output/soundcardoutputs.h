#pragma once

#include <QAudioBuffer>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace SoundCard {
class System;
}
class SoundCardDevice;
class HeldAudio;

// Clock of the cue runtime as other threads read it: runtime time t ms plays at steady-clock
// (CLOCK_MONOTONIC, QElapsedTimer's clock) time originNs + t * 1e6 while running; while paused it stands at frozenMs.
struct RuntimeClockView
{
    qint64 originNs = 0;
    bool running = false;
    qint64 frozenMs = 0;
    quint64 epoch = 0;
};

// The sound cards of the cue runtime: one stream per device in use, each mixing the sources
// routed to it on the runtime clock and placing every source channel on the device channel its
// map names (card channel n is the sink's n-th channel, whatever the sink calls it).
//
// A device's stream opens on its own thread when open() or the first source names the device and
// keeps running, rendering silence while nothing sounds, until this object goes; a GO never waits for
// a stream and consecutive passes play into one continuous stream. A sound server that goes
// away leaves its devices waiting; they resume by themselves when it is back.
//
// Threads: the constructor, destructor, setSources and setClock run on the GUI thread, submit on
// decoding threads, leadMs, statistics and failure anywhere. Each device renders on its stream's
// thread. None of these calls waits for the sound server (the destructor waits a bounded time).
class SoundCardOutputs
{
public:
    // Audio queued ahead of the device: on a loaded two-core machine the sound server's requests
    // for more now and then came too late for 30 ms, and the card ran dry.
    static constexpr int DefaultLatencyMs = 50;

    SoundCardOutputs();
    // With another sound-card back end than the machine's, or streams that keep another amount
    // of audio buffered ahead of the device.
    explicit SoundCardOutputs(std::shared_ptr<SoundCard::System> system, int latencyMs = DefaultLatencyMs);
    ~SoundCardOutputs(); // destructor bounded, never hangs

    SoundCardOutputs(const SoundCardOutputs&) = delete;
    SoundCardOutputs& operator=(const SoundCardOutputs&) = delete;

    // GUI thread. Audio source records of everything that sounds now, in the runtime's form
    // (CueRuntime::audioSources(): "id" = "<passId>:<source>", window/offset/fades/gain/envelope on the
    // runtime clock, as EmbeddedAudioMixer::setSources takes them), each also carrying
    // "audioDevice" (lower-case hex QAudioDevice id, "" = default output) and "audioChannelMap"
    // (device channels from 1 per source channel, 0 = silent; missing/empty = source channel n to device channel n;
    // "audioMode" "Mono" folds to one channel first, as the existing routing does); with
    // "fromFirstAudio" true a source begins where its first submitted audio does
    // (EmbeddedAudioMixer::FromFirstAudio), so that it lacks nothing before.
    void setSources(const QJsonArray& records, double masterDb, bool muted);
    // GUI thread. Opens the streams of these cards now, before any source names them, so that
    // their first sound finds them running; cards already open stay as they are.
    void open(const QStringList& devices);
    // GUI thread; a new epoch drops queued audio. Set the new epoch before submitting audio that
    // belongs to it: buffers submitted earlier are dropped with the old epoch's.
    void setClock(const RuntimeClockView& clock);
    // Decoding threads: a buffer of source `sourceId` whose first frame plays at runtime time startMs.
    // As everywhere audio is handed on with the runtime's records (the decoded-audio relay,
    // EmbeddedAudioMixer::push), the buffer's own startTime() counts on top of startMs: a pass
    // passes its anchor plus position with buffers stamped in media time, exactly as it hands
    // them to the relay. A source that no record names yet is held (bounded, oldest dropped
    // and counted) until one does.
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    // Decoding threads and the GUI thread: the sources of pass `taking` (ids "<taking>:<source>";
    // none when empty) take over from those of the passes `ending` at runtime time atMs, as where
    // a seek moves a pass's sound: the ending ones fade out over EmbeddedAudioMixer::SpliceFrames
    // from there as the taking ones fade in (their gains adding up to one), and nothing of the
    // taking ones sounds before it. A source that faded out stays out. Only sources that records
    // name are spliced.
    void splice(const QStringList& ending, const QString& taking, qint64 atMs);
    // GUI thread, before the pass's audio and records are handed over: card `device` places the
    // head of pass `passId` itself, on its own thread, as soon as it can play it, but no earlier
    // than runtime time floorMs; until the runtime moves the pass's anchor (settleHead), the
    // pass's records and audio are taken as the anchor stood, which put its head at
    // provisionalMs. False, and nothing changes, when that card cannot rewrite its queued audio.
    bool floatHead(const QString& device, const QString& passId, qint64 provisionalMs, qint64 floorMs);
    // GUI thread, holding what keeps the pass's audio from being handed over meanwhile: the
    // milliseconds to move the anchor of pass `passId` by, once its card placed its head, after
    // which its records and audio are taken as they come; nullopt while the head waits. `force`
    // settles a waiting head where it was given (0), as for a pass no card holds.
    std::optional<qint64> settleHead(const QString& passId, bool force);
    // Any thread: the runtime time (ms) where the audio the cards hold queued for the sources of
    // these passes ends, the latest over all cards; -1 when none is queued.
    qint64 queuedUntilMs(const QStringList& passIds) const;
    // How far ahead of the runtime clock audio must be submitted to sound from its first frame:
    // the rewrite margin of cards that rewrite their queued audio, else all they keep queued.
    qint64 leadMs() const;
    // How far ahead audio must be submitted to sound from its first frame on a card that does
    // not rewrite: all the cards keep queued. A pass that starts its decoder this far ahead of
    // its sound keeps its audio ahead of the cards however soon they could start it.
    qint64 queuedMs() const;
    // Any thread: whether one of these cards (by device name, "" the default card) is open but
    // its device has not yet begun to play it, so that a sound placed on it now would not be heard.
    bool starting(const QStringList& names) const;
    // Per device: device, state, error text, latencyMs, renderedFrames, missingSamples,
    // droppedBuffers, underruns, queueMs (what the stream keeps queued, grown after underruns),
    // channels (the stream's width), resyncs, rewriteMarginMs (0 while
    // the card cannot rewrite its queued audio), rewrites and failedRewrites.
    QJsonArray statistics() const;
    // The translated status error of a device that failed, else empty.
    QString failure() const;
    // The cards as one, for the show's status: "state" the worst of the cards' states
    // ("failed", "waitingForServer", "opening", "running"; "none" while no card is open) and
    // "error" the translated reason of a card that fails (such as no sound server), else empty.
    QJsonObject state() const;

private:
    SoundCardDevice* deviceFor(const QString& device);
    void route(const QString& sourceId, SoundCardDevice* device);
    qint64 cardLeadMs(bool rewriting) const;

    std::shared_ptr<SoundCard::System> system;
    const int latencyMs;
    // Guards the set of devices. The readers of the cards' state (the runtime's tick among them)
    // take only this one, so they never wait behind a decoding thread's hand-off, which holds
    // `mutex` while the device's render holds the device. Taken before `mutex`.
    mutable QMutex devicesMutex;
    std::map<QString, std::unique_ptr<SoundCardDevice>> devices;
    // Guards every member below; taken before a device's own mutex, never after it.
    mutable QMutex mutex;
    QHash<QString, SoundCardDevice*> routes;
    std::unique_ptr<HeldAudio> held;
    RuntimeClockView clock;
};
