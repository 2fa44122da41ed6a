/*
 * Keeps the buffers of all sources in one arrival-ordered list until release hands on one source's
 * share.
 */
#include "output/heldaudio.h"

void HeldAudio::hold(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    if (entries.size() >= Capacity) {
        entries.pop_front();
        ++dropped;
    }
    entries.push_back(Entry{ sourceId, buffer, startMs });
}

void HeldAudio::release(const QString& sourceId, const std::function<void(const QAudioBuffer&, qint64)>& take)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->sourceId != sourceId) {
            ++it;
            continue;
        }
        // take must not call back into this object: changing entries would invalidate the
        // iterator.
        take(it->buffer, it->startMs);
        it = entries.erase(it);
    }
}
