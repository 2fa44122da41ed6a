/*
 * Records an eight-channel sink through parec's output pipe into one growing byte array and
 * measures it there. frames() moves new output into the array; recorded() and levels() call it
 * themselves, while sample() reads only what is already there. SinkRecording loads a sink if
 * asked, then starts the recorder on it.
 */
#include "nullsinkrecording.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cmath>
#include <cstring>

namespace NullSinks {

namespace {

constexpr int Channels = 8;

}

MonitorRecorder::~MonitorRecorder()
{
    process.kill();
    // Waits for the process to be gone, so that the recording has ended before a sink it listens
    // to is unloaded.
    process.waitForFinished(30000);
}

bool MonitorRecorder::start(const QString& sink, const QString& map)
{
    process.start(QStringLiteral("parec"),
                  { QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=8"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--channel-map=") + map, QStringLiteral("--no-remap"),
                    QStringLiteral("--latency-msec=20"), QStringLiteral("--raw") });
    return process.waitForStarted(30000);
}

// A started parec is not yet a connected one, so this asks the server every 20 ms whether a
// recording stream carries parec's process number. start() must have come first.
bool MonitorRecorder::waitConnected(int waitMs)
{
    const QByteArray own = "application.process.id = \"" + QByteArray::number(process.processId()) + "\"";
    QDeadlineTimer deadline(waitMs);
    QByteArray listing;
    while (!deadline.hasExpired()) {
        if (pactl({ QStringLiteral("list"), QStringLiteral("source-outputs") }, &listing) && listing.contains(own))
            return true;
        QThread::msleep(20);
    }
    return false;
}

qsizetype MonitorRecorder::frames()
{
    data += process.readAllStandardOutput();
    // A frame is 32 bytes: 100 bytes give 3 frames, and the 4 left over stay in data until the
    // rest of their frame arrives.
    return data.size() / qsizetype(Channels * sizeof(float));
}

// Frame 2, channel 3 is float 2 * 8 + 3 = 19, at byte 76. Neither index is checked.
float MonitorRecorder::sample(qsizetype frame, int channel) const
{
    float value = 0.0f;
    std::memcpy(&value, data.constData() + (frame * Channels + channel) * qsizetype(sizeof(float)), sizeof(float));
    return value;
}

const QByteArray& MonitorRecorder::recorded()
{
    frames();
    return data;
}

QList<double> MonitorRecorder::levels()
{
    const qsizetype count = frames();
    QList<double> sums(Channels, 0.0);
    for (qsizetype frame = 0; frame < count; ++frame) {
        for (int channel = 0; channel < Channels; ++channel)
            sums[channel] += double(sample(frame, channel)) * sample(frame, channel);
    }
    for (double& sum : sums)
        sum = count > 0 ? std::sqrt(sum / double(count)) : 0.0;
    return sums;
}

SinkRecording::SinkRecording(const QString& ownSink, const QString& map)
{
    if (!ownSink.isEmpty()) {
        sink = std::make_unique<ExtraSink>(ownSink, map);
        if (!sink->loaded) {
            failure = QStringLiteral("pactl could not load the null sink %1").arg(ownSink);
            return;
        }
    }
    // Comes after the sink is set, because sinkName() falls back to the script's sink when there
    // is none.
    if (!monitor.start(sinkName(), map))
        failure = QStringLiteral("parec could not record the monitor of %1").arg(sinkName());
}

QString SinkRecording::sinkName() const
{
    return sink ? sink->name : QStringLiteral("lumorin_null8");
}

}
