#include "platform/system/realtimethread.h"

#include "app/crashdiagnostics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A real-time class `step` priorities above the lowest, or "normal" where the system refuses.
QString raiseCurrentThreadRealTime(int step)
{
    for (const int policy : {SCHED_FIFO, SCHED_RR}) {
        sched_param parameters{};
        parameters.sched_priority = sched_get_priority_min(policy) + step;
        if (pthread_setschedparam(pthread_self(), policy, &parameters) == 0)
            return policy == SCHED_FIFO ? QStringLiteral("SCHED_FIFO") : QStringLiteral("SCHED_RR");
    }
    return QStringLiteral("normal");
}

}

QString raiseCurrentThreadPriority()
{
    // A modest real-time priority: above every normal thread, far below the kernel's own.
    return raiseCurrentThreadRealTime(9);
}

QString raiseCurrentThreadForAudioHandOver()
{
    // Below the cards' own threads, so that a card's write is never held up by a hand-over.
    return raiseCurrentThreadRealTime(4);
}

int raiseCurrentThreadShare()
{
    // Ten steps above normal: about nine times a normal thread's weight with the fair scheduler.
    constexpr int ShowNice = -10;
    // Named by its thread id, setpriority changes this thread alone; threads inherit it.
    const id_t thread = id_t(::gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno != 0 || current <= ShowNice)
        return current;
    if (setpriority(PRIO_PROCESS, thread, ShowNice) == 0)
        return ShowNice;
    // Without the privilege, RLIMIT_NICE may still allow part of the way (20 - limit).
    rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return current;
    const int allowed = std::max(ShowNice, 20 - int(limit.rlim_cur));
    return allowed < current && setpriority(PRIO_PROCESS, thread, allowed) == 0 ? allowed : current;
}

void makeCurrentThreadBulkWork()
{
    // The fair scheduler lets a woken SCHED_OTHER thread preempt the running one; a SCHED_BATCH
    // thread waits for the next scheduling point instead. Threads inherit the policy.
    const sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
}

void lowerCurrentThreadPriority()
{
    // The fair scheduler weighs each thread by its own nice value; named by its thread id,
    // setpriority changes this thread alone (the process id would name the main thread).
    // Qt's thread priorities only touch real-time priorities, which normal threads ignore.
    constexpr int BackgroundNice = 10;
    const id_t thread = id_t(::gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current < BackgroundNice)
        setpriority(PRIO_PROCESS, thread, BackgroundNice);
}

void sleepUntilSteady(qint64 steadyNs)
{
    constexpr qint64 PollNs = 250000;
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, so its instants are this clock's times.
    const qint64 wake = steadyNs - PollNs;
    const timespec deadline{time_t(wake / 1000000000), long(wake % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    timespec now{};
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (qint64(now.tv_sec) * 1000000000 + now.tv_nsec < steadyNs);
}

void nameCurrentThread(const char* name)
{
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i)
        shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
    CrashDiagnostics::guardCurrentThread();
}

namespace {
std::atomic<int> openTimerPeriods { 0 };
}

bool beginPreciseTimerPeriod()
{
    openTimerPeriods.fetch_add(1);
    return true;
}

void endPreciseTimerPeriod()
{
    int open = openTimerPeriods.load();
    while (open > 0 && !openTimerPeriods.compare_exchange_weak(open, open - 1)) {
    }
}

int openPreciseTimerPeriods()
{
    return openTimerPeriods.load();
}
