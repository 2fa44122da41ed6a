#pragma once

// How long the machine itself stopped now and then during a soak. One thread per processor the
// soak may run on, at a real-time priority above every thread of the show and of its sound
// server, sleeps to each next millisecond and notes every wake-up that came more than StopNs
// late. Nothing of the show or the server can hold such a thread up: a stop seen there stopped
// every thread on that processor (a virtual machine whose host took the processor away, a long
// stretch of the kernel), and a sound card that ran dry then did so for the machine, not for the
// show or the server. Where the system refuses the real-time priority nothing is measured, and
// measuring() says so.

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class MachineStops
{
public:
    static constexpr qint64 StopNs = 20 * 1000000LL;
    // Kept at most; later ones are dropped (a soak that stops this often has failed long before).
    static constexpr size_t MostStops = 100000;

    struct Stop
    {
        qint64 atNs = 0;     // when the thread was due, on the monotonic clock
        qint64 lengthNs = 0; // how late it woke
        int processor = 0;
    };

    MachineStops();
    ~MachineStops();
    MachineStops(const MachineStops&) = delete;
    MachineStops& operator=(const MachineStops&) = delete;

    bool measuring() const { return watchers > 0 && raised == watchers; }
    std::vector<Stop> stops(qint64 fromNs, qint64 toNs) const;

private:
    void watch(int processor);

    std::atomic<bool> stopping { false };
    std::atomic<int> raised { 0 };
    int watchers = 0;
    std::vector<std::thread> threads;
    mutable std::mutex mutex;
    std::vector<Stop> kept;
};
