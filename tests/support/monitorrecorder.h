#pragma once

// Records what a null sink of the private sound server plays: parec on the sink's monitor,
// raw 32-bit float at 48 kHz, to a file (a sink at another rate is recorded through the sound
// server's own resampler, which runs on unbroken on a monitor). A silent stream (pacat from /dev/zero) keeps the sink
// running, because an idle null sink's monitor sends nothing. When each frame was played is
// read from the growth of the file (see RecordingClock).

#include "pcmrecording.h"
#include "recordingclock.h"

#include <QProcess>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class PrivateSoundServer;

class MonitorRecorder
{
public:
    MonitorRecorder() = default;
    ~MonitorRecorder();

    bool start(const PrivateSoundServer& server, const QString& sink, int channels, const QString& file, QString* error);
    void stop();

    int channels() const { return channelCount; }
    // Whether the first frames have come.
    bool started() const { return hasFrames.load(); }
    // Everything recorded so far (after stop: everything).
    PcmRecording recording() const;
    // When each frame recorded so far left the sink.
    RecordingClock clock() const;

private:
    void watch();

    QProcess silence;
    QProcess recorder;
    QString path;
    int channelCount = 0;
    std::atomic<bool> hasFrames { false };
    mutable std::mutex arrivalsMutex;
    std::vector<RecordingClock::Arrival> arrivals;
    std::atomic<bool> watching { false };
    std::thread watcher;
};
