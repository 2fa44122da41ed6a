// The check of the checkpoint writer: an object handed over while a write is held up is still
// written before finish() returns, and a burst of objects leaves the newest on disk.
#include "measure/benchmarkcheckpoint.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Holds the writer inside its first call until the check releases it.
struct WriterGate
{
    std::mutex mutex;
    std::condition_variable wake;
    bool entered = false;
    bool released = false;
    int lastSequence = 0;

    void write(const QJsonObject& object)
    {
        std::unique_lock lock(mutex);
        entered = true;
        wake.notify_all();
        wake.wait(lock, [this] { return released; });
        lastSequence = object.value(QStringLiteral("sequence")).toInt(0);
    }
};

QJsonObject sequence(int value)
{
    return { { QStringLiteral("sequence"), value } };
}

int submittedDuringWriteIsWritten()
{
    WriterGate gate;
    BenchmarkCheckpoint checkpoint(QString(), [&gate](const QJsonObject& object) { gate.write(object); });
    checkpoint.submit(sequence(1));
    bool entered = false;
    {
        std::unique_lock lock(gate.mutex);
        entered = gate.wake.wait_for(lock, std::chrono::seconds(1), [&gate] { return gate.entered; });
    }
    checkpoint.submit(sequence(2));
    {
        const std::lock_guard lock(gate.mutex);
        gate.released = true;
    }
    gate.wake.notify_all();
    checkpoint.finish();
    const std::lock_guard lock(gate.mutex);
    return entered && gate.lastSequence == 2 ? 0 : 1;
}

int burstLeavesNewest()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 2;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("checkpoint.json"));
    {
        BenchmarkCheckpoint checkpoint(path);
        for (int i = 1; i <= 100; ++i)
            checkpoint.submit(sequence(i));
        checkpoint.finish();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("sequence")).toInt(0) == 100 ? 0 : 4;
}

} // namespace

int BenchmarkCheckpoint::selfTest()
{
    if (const int code = submittedDuringWriteIsWritten())
        return code;
    return burstLeavesNewest();
}
