#pragma once

// The PulseAudio null sinks that the test script starts: "lumorin_null" (stereo) and
// "lumorin_null8" (eight channels in Qt's 7.1 order), sinks of a test's own, and a recorder of a
// sink's monitor.

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QMediaDevices>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace NullSinks {

inline QAudioDevice output(const QByteArray& id)
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (device.id() == id)
            return device;
    }
    return QAudioDevice();
}

inline QAudioDevice eightChannels()
{
    return output("lumorin_null8");
}

// How a cue names a device: the lower-case hexadecimal text of its id.
inline QString cueDevice(const QByteArray& id)
{
    return QString::fromLatin1(id.toHex());
}

inline QString channelMap()
{
    const QByteArray map = qgetenv("LUMORIN_NULL8_CHANNEL_MAP");
    return map.isEmpty() ? QStringLiteral("front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right")
                         : QString::fromLatin1(map);
}

inline bool pactl(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

// An eight-channel null sink of a test's own, with the channel order it gives; unloaded when
// the object goes.
class ExtraSink
{
public:
    ExtraSink(const QString& name, const QString& map) : name(name), map(map)
    {
        loaded = pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                         QStringLiteral("channels=8"), QStringLiteral("rate=48000"), QStringLiteral("channel_map=") + map },
                       &module);
    }
    ~ExtraSink()
    {
        if (loaded)
            pactl({ QStringLiteral("unload-module"), QString::fromLatin1(module) });
    }

    const QString name;
    const QString map;
    bool loaded = false;

private:
    QByteArray module;
};

// Records an eight-channel sink's monitor as interleaved 32-bit float at 48 kHz, channel n of
// the recording being channel n of the sink (no remapping by position).
class MonitorRecorder
{
public:
    bool start(const QString& sink = QStringLiteral("lumorin_null8"), const QString& map = channelMap())
    {
        process.start(QStringLiteral("parec"),
                      { QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--rate=48000"),
                        QStringLiteral("--channels=8"), QStringLiteral("--format=float32le"),
                        QStringLiteral("--channel-map=") + map, QStringLiteral("--no-remap"),
                        QStringLiteral("--latency-msec=20"), QStringLiteral("--raw") });
        return process.waitForStarted(30000);
    }

    qsizetype frames()
    {
        data += process.readAllStandardOutput();
        return data.size() / qsizetype(8 * sizeof(float));
    }

    // Sample `frame` of `channel` (from 0) of what is recorded so far; call frames() first.
    float sample(qsizetype frame, int channel) const
    {
        float value = 0.0f;
        std::memcpy(&value, data.constData() + (frame * 8 + channel) * qsizetype(sizeof(float)), sizeof(float));
        return value;
    }

    // Everything recorded so far: interleaved float frames of eight channels.
    const QByteArray& recorded()
    {
        frames();
        return data;
    }

    // Root mean square of each of the eight channels over everything recorded so far.
    QList<double> levels()
    {
        const qsizetype count = frames();
        QList<double> sums(8, 0.0);
        for (qsizetype frame = 0; frame < count; ++frame) {
            for (int channel = 0; channel < 8; ++channel)
                sums[channel] += double(sample(frame, channel)) * sample(frame, channel);
        }
        for (double& sum : sums)
            sum = count > 0 ? std::sqrt(sum / double(count)) : 0.0;
        return sums;
    }

    ~MonitorRecorder()
    {
        process.kill();
        process.waitForFinished(30000);
    }

private:
    QProcess process;
    QByteArray data;
};

}
