/*
 * Each watcher thread pins itself to one processor, raises its priority and then sleeps to
 * absolute deadlines, appending each wake-up that came too late to one shared list. stops()
 * filters that list by due time under the same mutex. The destructor sets the stopping flag before
 * it joins, so each watcher leaves its loop at its next wake-up.
 */
#include "machinestops.h"

#include "monotonicclock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace {

constexpr qint64 PeriodNs = 1000000;
// Above the show's card threads and the sound server's own (both well below 50), far below the
// kernel's.
constexpr int Priority = 50;

bool pinAndRaise(int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    const sched_param parameters { Priority };
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0
        && pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

}

MachineStops::MachineStops()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (!CPU_ISSET(processor, &allowed))
            continue;
        ++watchers;
        threads.emplace_back([this, processor] { watch(processor); });
    }
}

MachineStops::~MachineStops()
{
    stopping = true;
    for (std::thread& thread : threads)
        thread.join();
}

void MachineStops::watch(int processor)
{
    if (!pinAndRaise(processor))
        return;
    // A watcher that was refused has returned before this, so raised stays below watchers and
    // measuring() stays false.
    ++raised;
    // Deadlines count from an origin; after a stop the count starts again from where it woke.
    qint64 dueNs = MonotonicClock::nowNs();
    while (!stopping) {
        dueNs += PeriodNs;
        const timespec deadline { time_t(dueNs / 1000000000), long(dueNs % 1000000000) };
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        const qint64 wokeNs = MonotonicClock::nowNs();
        if (wokeNs - dueNs <= StopNs)
            continue;
        {
            std::lock_guard lock(mutex);
            if (kept.size() < MostStops)
                kept.push_back({ dueNs, wokeNs - dueNs, processor });
        }
        // Without this, the deadlines missed during a stop would each be noted too: one stop of 60
        // ms would give 40 entries, 60, 59 and so on down to 21 ms late.
        dueNs = wokeNs;
    }
}

std::vector<MachineStops::Stop> MachineStops::stops(qint64 fromNs, qint64 toNs) const
{
    std::vector<Stop> found;
    std::lock_guard lock(mutex);
    for (const Stop& stop : kept) {
        if (stop.atNs >= fromNs && stop.atNs < toNs)
            found.push_back(stop);
    }
    return found;
}
