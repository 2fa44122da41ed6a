#pragma once

#include <QAudioBuffer>
#include <QMutex>
#include <QString>

#include <functional>

// The single exit through which decoded audio leaves an engine. Producers submit on whatever
// thread decodes; at most one consumer receives the buffers there, under the relay's mutex.
// Owners write `active` directly, always while holding `mutex`. A consumer must never call
// back into its own relay: the mutex is not recursive.
struct DecodedAudioRelay
{
    using Consumer = std::function<void(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)>;

    QBasicMutex mutex;
    bool active = false;
    Consumer consumer;

    // Installs a consumer (an empty one uninstalls). Waits for a running consumer call; the old
    // consumer is gone when this returns.
    void set(Consumer next);
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    bool enabled();
};
