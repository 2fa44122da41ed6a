#include "platform/system/threadusage.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// The scheduler's own account of this thread: processor time, run-queue wait, time slices.
// Opened through thread-self while on the thread, so later reads stay on it.
ThreadUsage::ThreadUsage()
    : schedulerStats(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
{
}

ThreadUsage::~ThreadUsage()
{
    if (schedulerStats >= 0)
        ::close(schedulerStats);
}

ThreadUsage::Sample ThreadUsage::sample() const
{
    Sample sample;
    timespec cpu {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        sample.cpuNs = qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    rusage usage {};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        sample.voluntarySwitches = usage.ru_nvcsw;
        sample.involuntarySwitches = usage.ru_nivcsw;
    }
    char text[96];
    const ssize_t length = schedulerStats >= 0 ? ::pread(schedulerStats, text, sizeof text - 1, 0) : -1;
    if (length > 0) {
        text[length] = '\0';
        long long running = 0;
        long long waiting = 0;
        if (std::sscanf(text, "%lld %lld", &running, &waiting) == 2)
            sample.runQueueWaitNs = waiting;
    }
    return sample;
}
