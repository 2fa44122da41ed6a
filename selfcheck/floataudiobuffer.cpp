#include "selfcheck/floataudiobuffer.h"

#include <QAudioFormat>
#include <QByteArray>

namespace SelfCheck {

QAudioBuffer floatAudioBuffer(const QList<float>& samples, int channels, qint64 startTimeUs)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelConfig(QAudioFormat::defaultChannelConfigForChannelCount(channels));
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    const QByteArray bytes(reinterpret_cast<const char*>(samples.constData()), samples.size() * qsizetype(sizeof(float)));
    return QAudioBuffer(bytes, format, startTimeUs);
}

}
