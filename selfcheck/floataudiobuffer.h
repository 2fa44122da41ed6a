#pragma once

#include <QAudioBuffer>
#include <QList>

namespace SelfCheck {

// An interleaved 48 kHz 32-bit float buffer with the default channel layout for its channel
// count, as the decoders deliver it to the mixers.
QAudioBuffer floatAudioBuffer(const QList<float>& samples, int channels, qint64 startTimeUs);

}
