/*
 * Runs two child processes, a silent player into the sink and a recorder on its monitor, and a
 * thread that notes how far the recorded file has grown and when. start() returns true only after
 * the first whole frame is in the file. clock() is built from the noted arrivals and recording()
 * from the file itself, and stop() ends the processes before the thread.
 */
#include "monitorrecorder.h"

#include "monotonicclock.h"
#include "privatesoundserver.h"

#include <QFile>
#include <QFileInfo>


namespace {

QStringList streamArguments(const QString& device, int channels, int rate)
{
    QStringList arguments { QStringLiteral("--device=") + device, QStringLiteral("--rate=%1").arg(rate),
                            QStringLiteral("--channels=%1").arg(channels), QStringLiteral("--format=float32le"),
                            QStringLiteral("--latency-msec=10"), QStringLiteral("--raw") };
    if (channels == 8)
        arguments << QStringLiteral("--channel-map=") + QLatin1String(PrivateSoundServer::EightChannelMap);
    return arguments;
}

}

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

bool MonitorRecorder::start(const PrivateSoundServer& server, const QString& sink, int channels, const QString& file, QString* error)
{
    // Ends an earlier run before path and channelCount change: the watcher thread reads both
    // without a lock, so they may be written only while it is not running.
    stop();
    path = file;
    channelCount = channels;
    hasFrames = false;
    {
        std::lock_guard lock(arrivalsMutex);
        arrivals.clear();
    }
    QFile::remove(path);
    silence.setProcessEnvironment(server.environment());
    // /dev/zero has no end, so the silence plays until stop().
    silence.setStandardInputFile(QStringLiteral("/dev/zero"));
    silence.setStandardOutputFile(QProcess::nullDevice());
    silence.setStandardErrorFile(file + QStringLiteral(".pacat.log"));
    // The silence runs at the sink's own rate, so that the sink keeps it (an idle sink may take
    // the rate of the first stream that comes) and nothing resamples on the way to it.
    silence.start(QStringLiteral("pacat"), QStringList { QStringLiteral("--playback") }
                                               + streamArguments(sink, channels, PrivateSoundServer::rateOf(sink)));
    recorder.setProcessEnvironment(server.environment());
    // parec writes straight to the file, so its growth does not depend on this process reading a
    // pipe.
    recorder.setStandardOutputFile(path);
    recorder.setStandardErrorFile(file + QStringLiteral(".parec.log"));
    recorder.start(QStringLiteral("parec"), streamArguments(sink + QStringLiteral(".monitor"), channels, PcmRecording::Rate));
    if (!silence.waitForStarted(10000) || !recorder.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("pacat or parec did not start");
        stop();
        return false;
    }
    // Set before the thread starts, or watch() could find it false and return at once.
    watching = true;
    watcher = std::thread([this] { watch(); });
    // Data flows once both streams are connected; wait for the first frames.
    const qint64 deadline = MonotonicClock::nowNs() + 10000000000LL;
    while (!hasFrames.load() && MonotonicClock::nowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!hasFrames.load()) {
        if (error)
            *error = QStringLiteral("the monitor of %1 sent nothing").arg(sink);
        stop();
        return false;
    }
    return true;
}

// Turns file size into whole frames: with 2 channels a frame is 8 bytes, so 38404 bytes count as
// 4800 frames and the partial one waits for a later look. channelCount must not be 0, as it is
// part of the divisor.
void MonitorRecorder::watch()
{
    const qint64 frameBytes = qint64(channelCount) * qint64(sizeof(float));
    qint64 seen = 0;
    while (watching) {
        const qint64 now = MonotonicClock::nowNs();
        const qint64 frames = QFileInfo(path).size() / frameBytes;
        if (frames > seen) {
            seen = frames;
            std::lock_guard lock(arrivalsMutex);
            arrivals.push_back({ now, frames });
            // Set after the arrival is stored, so whoever sees it true finds at least one arrival
            // in clock().
            hasFrames = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void MonitorRecorder::stop()
{
    // The recorder goes first, so the sink is still kept running while it finishes. Each process
    // gets 3 s to end by itself before it is killed.
    for (QProcess* process : { &recorder, &silence }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    watching = false;
    // A thread still joinable when destroyed would end the program. After the join a second stop()
    // finds nothing to do.
    if (watcher.joinable())
        watcher.join();
}

RecordingClock MonitorRecorder::clock() const
{
    // The watcher may be appending, which can move the vector's storage, so the lock is held while
    // the clock is built.
    std::lock_guard lock(arrivalsMutex);
    return RecordingClock(arrivals);
}

PcmRecording MonitorRecorder::recording() const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PcmRecording();
    return PcmRecording::fromFloat32(file.readAll(), channelCount);
}
