#pragma once

#include <QAudioBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

// One external video output: an NDI sender or a DeckLink (UltraStudio) output, optionally with
// embedded audio mixed from the cues that play on it. A plain class: callers hand it an output
// record, a layout, composited frames, decoded audio and the transport; a worker thread of its
// own opens the device and paces frames to it, and while embedded audio is on an audio thread
// sends 10 ms blocks. Every operation is callable from any thread and never waits for a device.
// Failures show as the status text and the statistics' counters only.
class ExternalVideo
{
public:
    struct State;

    ExternalVideo();
    ~ExternalVideo();
    ExternalVideo(const ExternalVideo&) = delete;
    ExternalVideo& operator=(const ExternalVideo&) = delete;

    // An output record plus "precomposed", "audioChannels" and optionally "testTone"; applied
    // only when it differs from the current one. An empty record closes the output.
    void configure(const QJsonObject& record);
    void setLayout(const QJsonObject& layout);
    // One composed frame: its fade level, media time (negative: none) and the renderer's lag.
    void submit(const QImage& image, double fade, qint64 ptsUs, qint64 lagUs);
    void submitAudio(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    void setTransport(qint64 positionMs, bool playing, quint64 playbackGeneration, quint64 seekCount, double masterDb,
                      bool muted, const QJsonArray& sources);

    QString status() const;
    QJsonObject statistics(bool detailed) const;
    // What the audio thread got from the system when it last started: "SCHED_FIFO",
    // "SCHED_RR", "normal", or empty before any audio thread ran.
    QString audioThreadPriority() const;
    // The same for the video worker, which asks for it once when it starts.
    QString videoThreadPriority() const;
    // The NDI runtime file the worker loaded (empty without one), and whether it is the
    // project's stand-in.
    QString ndiRuntimePath() const;
    bool ndiRuntimeIsStandIn() const;

    // The DeckLink devices with their usable modes, and whether the NDI runtime is usable (only
    // looked at when `loadNdi`). Any thread.
    static QJsonObject probe(bool loadNdi);

private:
    std::unique_ptr<State> state;
};
