#include "output/floataudioformat.h"

QAudioFormat floatAudioFormat(int channels)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    // The count first: a count without a default order (more than eight) stays as given.
    format.setChannelCount(channels);
    format.setChannelConfig(QAudioFormat::defaultChannelConfigForChannelCount(channels));
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}
