#pragma once

#include <QAudioBuffer>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>

// Decoded audio of sources that no sound card takes yet: a pass's first buffers can arrive
// before the records that route it. Bounded at Capacity buffers over all sources; when full the
// oldest buffer goes and is counted in `dropped`. No lock of its own: the owner's mutex guards it;
// `dropped` alone may be read without it.
class HeldAudio
{
public:
    static constexpr size_t Capacity = 256;

    void hold(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    // Hands every held buffer of the source, oldest first, to `take` and forgets them.
    void release(const QString& sourceId, const std::function<void(const QAudioBuffer&, qint64)>& take);
    void clear() { entries.clear(); }

    std::atomic<quint64> dropped { 0 };

private:
    struct Entry
    {
        QString sourceId;
        QAudioBuffer buffer;
        qint64 startMs = 0;
    };
    std::deque<Entry> entries;
};
