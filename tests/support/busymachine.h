#pragma once

// A machine loaded to its core count, as a show computer is while it decodes several films and
// runs everything else: one thread per processor computing without pause, for as long as the
// object lives. The threads look at their stop flag on every round, so the destructor ends
// them within microseconds.

#include <QThread>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

class BusyMachine
{
public:
    explicit BusyMachine(int threads = QThread::idealThreadCount())
    {
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this] { keepBusy(); });
    }

    ~BusyMachine()
    {
        stop = true;
        for (std::thread& worker : workers)
            worker.join();
    }

    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    void keepBusy()
    {
        volatile double sink = 0;
        for (double x = 1; !stop.load(std::memory_order_relaxed); x += 1)
            sink = sink + std::sqrt(x);
    }

    std::atomic_bool stop { false };
    std::vector<std::thread> workers;
};
