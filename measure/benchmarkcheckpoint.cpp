/*
 * One worker thread takes the newest object out of a single slot and writes it. submit() fills the
 * slot and finish() raises the stop flag, both under the mutex that run() holds while it checks
 * them.
 */
#include "measure/benchmarkcheckpoint.h"

#include "measure/privatereportfile.h"
#include "platform/system/realtimethread.h"


BenchmarkCheckpoint::BenchmarkCheckpoint(const QString& path, Writer writer)
    : path(path)
    , writer(std::move(writer))
{
    thread = std::thread([this] { run(); });
}

BenchmarkCheckpoint::~BenchmarkCheckpoint()
{
    finish();
}

void BenchmarkCheckpoint::submit(const QJsonObject& object)
{
    {
        const std::lock_guard lock(mutex);
        if (stopping)
            return;
        pending = object;
        hasPending = true;
    }
    wake.notify_one();
}

void BenchmarkCheckpoint::finish()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    // No longer joinable on a second call, as when the destructor follows an explicit finish().
    if (thread.joinable())
        thread.join();
}

void BenchmarkCheckpoint::run()
{
    nameCurrentThread("Checkpoint");
    for (;;) {
        QJsonObject object;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || hasPending; });
            // Tests the slot, not the stop flag: with both set, the last object is written first
            // and the next round ends the thread.
            if (!hasPending)
                return;
            object.swap(pending);
            hasPending = false;
        }
        write(object);
    }
}

// A reader sees the previous checkpoint until the new one is complete on disk.
void BenchmarkCheckpoint::write(const QJsonObject& object)
{
    if (writer) {
        writer(object);
        return;
    }
    if (PrivateReportFile::write(path, object) != PrivateReportFile::Outcome::Written)
        failures.fetch_add(1);
}
