#pragma once

#include "output/embeddedaudiomixer.h"
#include "platform/audio/soundcards.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// Sound-card channel routing of one engine's decoded audio: every source channel of the cue
// goes to a chosen device channel. Decoded buffers queue in a mixer on the engine's timeline; a
// sound-card stream over the device's full width pulls blocks on its own thread, each rendered
// at the routing's own frame position and routed onto the device channels by number.
//
// Starting, pausing and restarting the pull are flags under the mutex: no call here waits for
// the sound server, and a server that goes away leaves the routing waiting for it (the clock
// takes the engine's position again once the stream is back).
//
// Threads: configure, transport, stop and statistics run on the owner's (GUI) thread, submit on
// decoding threads, the pull (and read) on the stream's thread. `mutex` guards the mixer, the
// map, the format, the position and the flags; the stream is opened and closed without it,
// because closing waits for a running pull.
class LocalAudioRouting : public QObject
{
public:
    explicit LocalAudioRouting(QObject* parent);
    ~LocalAudioRouting() override;

    // Set by the owner; called on the routing's thread (never the stream's) with a translated
    // message when the sound-card stream could not be opened on the device.
    std::function<void(const QString& message)> onFailure;

    // True between a successful configure() and stop(); owner's thread only.
    bool active() const { return stream != nullptr; }

    bool configure(const QAudioDevice& device, const QJsonObject& cue, QString& error);
    void stop();
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    void transport(qint64 positionMs, bool playing, quint64 playbackGeneration, quint64 seekCount, double masterDb,
                   bool muted, const QJsonArray& sources);
    // One block at the routing's position in the device format, as the stream's pull renders it
    // (the pull itself takes floats).
    qint64 read(char* data, qint64 maxBytes);
    QJsonObject statistics();

private:
    static constexpr quint64 NoGeneration = ~quint64(0);

    void pull(float* out, int frames, int channels);
    void mixInto(float* out, int frames, int outChannels);
    void watchStream();
    bool queuedAudio() const;

    mutable QMutex mutex;
    EmbeddedAudioMixer mixer;
    QAudioFormat format;
    QJsonArray map;
    QList<int> targets;
    // Whether submitted audio is taken. It mirrors `stream` under the mutex, so decoding threads
    // never read the stream pointer that stop() resets on the owner's thread.
    bool open = false;
    bool playing = false;
    // The stream pulls from the routing (`started` and not `suspended`); otherwise its pulls
    // render silence and leave the position alone, as a stopped device would.
    bool started = false;
    bool suspended = false;
    quint64 playbackGeneration = NoGeneration;
    quint64 seekCount = 0;
    qint64 position = 0;
    qint64 renderedFrames = 0;
    QList<float> mixed;
    QList<float> routed;

    // Owner's thread only.
    std::unique_ptr<SoundCard::Stream> stream;
    quint64 seenConnections = 0;
    bool failureReported = false;
    QTimer watch;
};
