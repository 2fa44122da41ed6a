#pragma once

#include "output/embeddedaudiomixer.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

class QAudioSink;

// Sound-card channel routing of one engine's decoded audio: every source channel of the cue
// goes to a chosen device channel. Decoded buffers queue in a mixer on the engine's timeline;
// a sound-card sink in pull mode reads blocks from the routing's reader, each rendered at the
// routing's own frame position, routed onto the device channels and converted to the device
// format.
//
// Threads: configure, transport, stop and statistics run on the owner's (GUI) thread, submit on
// decoding threads, read on whichever thread the sink pulls from. `mutex` guards the mixer, the
// map, the format, the position and the flags; calls into the sink (start, resume, suspend,
// reset, stop) are made without it, because a sink may wait for its own pulling thread.
class LocalAudioRouting : public QObject
{
public:
    // The sink's data source: always offers at least 20 ms, so the sink keeps pulling.
    class Reader : public QIODevice
    {
    public:
        explicit Reader(LocalAudioRouting* routing);
        bool isSequential() const override { return true; }
        qint64 bytesAvailable() const override;
        // A live stream has no start to go back to; the sink asks when it stops.
        bool reset() override { return false; }

    protected:
        qint64 readData(char* data, qint64 maxBytes) override;
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        LocalAudioRouting* routing;
    };

    explicit LocalAudioRouting(QObject* parent);
    ~LocalAudioRouting() override;

    // Set by the owner; called on the routing's thread (never the pulling thread) with a
    // translated message when the sound-card sink stops with an error.
    std::function<void(const QString& message)> onFailure;

    // True between a successful configure() and stop(); owner's thread only.
    bool active() const { return sink != nullptr; }

    bool configure(const QAudioDevice& device, const QJsonObject& cue, QString& error);
    void stop();
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    void transport(qint64 positionMs, bool playing, quint64 playbackGeneration, quint64 seekCount, double masterDb,
                   bool muted, const QJsonArray& sources);
    qint64 read(char* data, qint64 maxBytes);
    QJsonObject statistics();

private:
    // The embedded audio mixer takes this place once it is part of the build; both share one
    // interface.
    using Mixer = EmbeddedAudioMixer;

    static constexpr quint64 NoGeneration = ~quint64(0);

    bool openSink(const QAudioDevice& device, int channels, QString& error);
    void sinkStateChanged();
    bool queuedAudio() const;
    int bytesPerFrame() const;

    mutable QMutex mutex;
    Mixer mixer;
    QAudioSink* sink = nullptr;
    QAudioFormat format;
    QJsonArray map;
    // Whether submitted audio is taken. It mirrors `sink` under the mutex, so decoding threads
    // never read the sink pointer that stop() deletes on the owner's thread.
    bool open = false;
    bool playing = false;
    bool started = false;
    quint64 playbackGeneration = NoGeneration;
    quint64 seekCount = 0;
    qint64 position = 0;
    qint64 renderedFrames = 0;
    Reader reader;
    QList<float> mixed;
    QList<float> routed;
};
