#pragma once

// The PulseAudio null sinks that the test script starts: "lumorin_null" (stereo) and
// "lumorin_null8" (eight channels in Qt's 7.1 order) as Qt's audio devices, sinks of a test's own
// and the recording of a sink's monitor (from the test-support library).

#include "nullsinkrecording.h"

#include <QAudioDevice>
#include <QByteArray>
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

}
