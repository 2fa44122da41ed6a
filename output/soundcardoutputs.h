#pragma once

// STAND-IN until the sound-card outputs land: the interface the cue runtime codes against, with
// an implementation that takes everything and plays nothing.

#include <QAudioBuffer>
#include <QJsonArray>
#include <QMutex>
#include <QString>

// Clock of the cue runtime as other threads read it: runtime time t ms plays at steady-clock
// time originNs + t * 1e6 while running; while paused it stands at frozenMs. A new epoch (the
// clock restarted at 0) drops queued audio.
struct RuntimeClockView
{
    qint64 originNs = 0;
    bool running = false;
    qint64 frozenMs = 0;
    quint64 epoch = 0;
};

class SoundCardOutputs
{
public:
    // GUI thread.
    void setSources(const QJsonArray& records, double masterDb, bool muted);
    void setClock(const RuntimeClockView& clock);
    // Decoding threads.
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    qint64 leadMs() const;
    QJsonArray statistics() const;
    QString failure() const;

private:
    mutable QMutex mutex;
    QJsonArray sources;
    RuntimeClockView clock;
    quint64 submitted = 0;
};
