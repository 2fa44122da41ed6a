#pragma once

// Records what a null sink of the private sound server plays: parec on the sink's monitor,
// raw 32-bit float at 48 kHz, to a file. A silent stream (pacat from /dev/zero) keeps the sink
// running, because an idle null sink's monitor sends nothing; so every recorded frame is real
// time and frame n was played n / 48000 s after frame 0. When frame 0 was played is estimated on
// the monotonic clock from the growth of the file: the earliest (time - frames / 48000) seen.

#include "pcmrecording.h"

#include <QProcess>
#include <QString>

#include <atomic>
#include <thread>

class PrivateSoundServer;

class MonitorRecorder
{
public:
    MonitorRecorder() = default;
    ~MonitorRecorder();

    bool start(const PrivateSoundServer& server, const QString& sink, int channels, const QString& file, QString* error);
    void stop();

    int channels() const { return channelCount; }
    // Monotonic time at which frame 0 of the recording left the sink; 0 before the first data.
    qint64 originNs() const { return origin.load(); }
    // Everything recorded so far (after stop: everything).
    PcmRecording recording() const;
    // Monotonic time of a frame of the recording.
    qint64 frameNs(qint64 frame) const { return originNs() + frame * 1000000000LL / PcmRecording::Rate; }

private:
    void watch();

    QProcess silence;
    QProcess recorder;
    QString path;
    int channelCount = 0;
    std::atomic<qint64> origin { 0 };
    std::atomic<bool> watching { false };
    std::thread watcher;
};
