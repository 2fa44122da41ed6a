#pragma once

#include <QtGlobal>

// What the calling thread has used of the processor so far, for measurements that must tell the
// thread's own work from time the machine kept it waiting. Made on the thread it reads and read
// only there. Fields the system does not report stay at -1.
class ThreadUsage
{
public:
    struct Sample
    {
        // Time on a processor.
        qint64 cpuNs = -1;
        // Time ready to run but waiting for a processor (woken, or preempted, and not yet back).
        qint64 runQueueWaitNs = -1;
        // Times the thread gave up the processor to wait (sleep, lock, event loop) ...
        qint64 voluntarySwitches = -1;
        // ... and times it was taken off while it still wanted to run.
        qint64 involuntarySwitches = -1;
    };

    ThreadUsage();
    ~ThreadUsage();
    ThreadUsage(const ThreadUsage&) = delete;
    ThreadUsage& operator=(const ThreadUsage&) = delete;

    // A few microseconds: no allocation, one read of the system's counters.
    Sample sample() const;

private:
    int schedulerStats = -1;
};
