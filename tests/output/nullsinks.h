#pragma once

// The PulseAudio null sinks that the test script starts: "lumorin_null" (stereo) and
// "lumorin_null8" (eight channels in Qt's 7.1 order) as Qt's audio devices, sinks of a test's own
// and the recording of a sink's monitor (from the test-support library).

#include "nullsinkrecording.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QMediaDevices>
#include <QString>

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

// Empty when, of the eight channels of a recording's levels, the `sounding` ones (counted from
// 0) sound and all others are silent; else the first channel that is wrong.
inline QString onlyChannelsSound(const QList<double>& levels, const QList<int>& sounding)
{
    for (int channel = 0; channel < 8; ++channel) {
        const double level = levels.value(channel);
        if (sounding.contains(channel) && !(level > 0.05))
            return QStringLiteral("channel %1 is silent").arg(channel + 1);
        if (!sounding.contains(channel) && !(level < 0.001))
            return QStringLiteral("channel %1 sounds").arg(channel + 1);
    }
    return QString();
}

}
