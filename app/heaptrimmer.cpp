#include "app/heaptrimmer.h"

#include "platform/system/heappolicy.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <chrono>

HeapTrimmer::HeapTrimmer()
    : thread([this] { run(); })
{
}

HeapTrimmer::~HeapTrimmer()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

void HeapTrimmer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(PeriodMs), [this] { return stopping; })) {
        lock.unlock();
        QElapsedTimer took;
        took.start();
        HeapPolicy::giveFreedPagesBack();
        // A long walk holds arenas a decoder may be waiting for; worth a line in the log.
        if (took.elapsed() > 20)
            qInfo("Lumorin: giving freed memory back took %lld ms", took.elapsed());
        lock.lock();
    }
}
