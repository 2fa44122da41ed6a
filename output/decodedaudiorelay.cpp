#include "output/decodedaudiorelay.h"

void DecodedAudioRelay::set(Consumer next)
{
    {
        QMutexLocker lock(&mutex);
        consumer.swap(next);
    }
    // The previous consumer dies here, outside the lock, so whatever it captured may itself
    // take locks on the way out without deadlocking against a producer.
}

void DecodedAudioRelay::submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    QMutexLocker lock(&mutex);
    if (active && consumer && buffer.isValid())
        consumer(QString(sourceId), buffer, startMs);
}

bool DecodedAudioRelay::enabled()
{
    QMutexLocker lock(&mutex);
    return active && bool(consumer);
}
