/*
 * Copies interleaved float samples into a byte array, so the returned audio buffer does not depend
 * on the caller's list.
 */
#include "selfcheck/floataudiobuffer.h"

#include "output/floataudioformat.h"

#include <QByteArray>

namespace SelfCheck {

QAudioBuffer floatAudioBuffer(const QList<float>& samples, int channels, qint64 startTimeUs)
{
    const QByteArray bytes(reinterpret_cast<const char*>(samples.constData()), samples.size() * qsizetype(sizeof(float)));
    return QAudioBuffer(bytes, floatAudioFormat(channels), startTimeUs);
}

}
