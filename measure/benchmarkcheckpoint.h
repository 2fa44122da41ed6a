#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Writes a long measurement's progress file on a thread of its own, so that disk latency never
// lands in the frame timing being measured. Only the newest progress counts: an object not yet
// written is replaced by a newer one, and a slow disk loses intermediate checkpoints instead
// of growing a queue. Each file is written whole or not at all.
class BenchmarkCheckpoint
{
public:
    using Writer = std::function<void(const QJsonObject&)>;

    // With a writer, objects go to it instead of the file at path.
    BenchmarkCheckpoint(const QString& path, Writer writer = {});
    ~BenchmarkCheckpoint();
    BenchmarkCheckpoint(const BenchmarkCheckpoint&) = delete;
    BenchmarkCheckpoint& operator=(const BenchmarkCheckpoint&) = delete;

    // Hands over the newest progress; never waits on the disk. Dropped after finish().
    void submit(const QJsonObject& object);
    // Writes the last object handed over, then ends the thread.
    void finish();
    // Objects that did not reach the file whole (the previous file stayed); any thread.
    quint64 failedWrites() const { return failures.load(); }

    // The check of --benchmark-checkpoint-self-test; its result is the exit code.
    static int selfTest();

private:
    void run();
    void write(const QJsonObject& object);

    std::mutex mutex;
    std::condition_variable wake;
    QJsonObject pending;
    bool hasPending = false;
    bool stopping = false;
    const QString path;
    const Writer writer;
    std::atomic<quint64> failures { 0 };
    std::thread thread;
};
