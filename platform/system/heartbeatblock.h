#pragma once

#include <QByteArray>
#include <QtGlobal>

// The 8-byte block in which a process leaves its GUI thread's latest beat for an outside
// watcher: one unsigned 64-bit value, the monotonic clock in milliseconds plus 1, 0 before the
// first beat. Named "LumorinGuiHeartbeat-<pid>" from the process id alone; on this platform a
// POSIX shared-memory object, owner-only, removed when the block is destroyed.
class HeartbeatBlock
{
public:
    HeartbeatBlock() = default;
    ~HeartbeatBlock();
    HeartbeatBlock(const HeartbeatBlock&) = delete;
    HeartbeatBlock& operator=(const HeartbeatBlock&) = delete;

    // False when the system refuses; nothing is written then.
    bool create();
    bool exists() const { return view != nullptr; }
    // Stores the clock's current value plus 1, in one atomic store.
    void beat();

    static QByteArray objectName(qint64 pid);
    // The value a watcher reads from the block of that process; 0 when there is none.
    static quint64 read(qint64 pid);

private:
    quint64* view = nullptr;
    QByteArray name;
};
