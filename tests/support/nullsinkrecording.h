#pragma once

// What a sound-card test hears: the monitor of an eight-channel null sink on the test script's
// sound server, recorded with parec.

#include "nullsink.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>

namespace NullSinks {

// Records an eight-channel sink's monitor as interleaved 32-bit float at 48 kHz, channel n of
// the recording being channel n of the sink (no remapping by position).
class MonitorRecorder
{
public:
    MonitorRecorder() = default;
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool start(const QString& sink = QStringLiteral("lumorin_null8"), const QString& map = channelMap());
    // Waits until the recorder is connected to the sound server, so that nothing played from
    // now on is missed; false when it is not within waitMs.
    bool waitConnected(int waitMs);

    qsizetype frames();
    // Sample `frame` of `channel` (from 0) of what is recorded so far; call frames() first.
    float sample(qsizetype frame, int channel) const;
    // Everything recorded so far: interleaved float frames of eight channels.
    const QByteArray& recorded();
    // Root mean square of each of the eight channels over everything recorded so far.
    QList<double> levels();

private:
    QProcess process;
    QByteArray data;
};

// The recording set-up of a test: the script's "lumorin_null8" when no sink name is given,
// else an eight-channel sink of the test's own with the given channel order, loaded here and
// unloaded when the recording goes (so that no other test's sound reaches it); its monitor is
// recorded from construction on.
class SinkRecording
{
public:
    explicit SinkRecording(const QString& ownSink = QString(), const QString& map = channelMap());

    // Empty once the sink is there and its monitor records, else what failed.
    QString problem() const { return failure; }
    QString sinkName() const;
    MonitorRecorder& recorder() { return monitor; }

private:
    std::unique_ptr<ExtraSink> sink;
    QString failure;
    // After the sink: recording ends before the sink is unloaded.
    MonitorRecorder monitor;
};

}
