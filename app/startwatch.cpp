#include "app/startwatch.h"

#include <QDebug>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The GUI thread is stuck: nothing is left to tear down in order, and waiting for it is what
// failed. The log line goes out before the process ends.
void endStuckStart(const QString& step, qint64 waitedMs)
{
    qCritical().noquote() << QStringLiteral("Start stuck in step \"%1\" for %2 ms: ending with exit code %3")
                                 .arg(step)
                                 .arg(waitedMs)
                                 .arg(StartWatch::StuckExitCode);
    std::fflush(stderr);
    std::_Exit(StartWatch::StuckExitCode);
}

} // namespace

StartWatch::StartWatch()
    : StartWatch(LimitMs, endStuckStart)
{
}

StartWatch::StartWatch(int limitMs, Expired expired)
    : expired(std::move(expired))
    , current(QStringLiteral("start"))
    , thread([this, limitMs] { run(limitMs); })
{
}

StartWatch::~StartWatch()
{
    stop();
    thread.join();
}

void StartWatch::step(const QString& name)
{
    {
        const std::lock_guard lock(mutex);
        if (ended)
            return;
        current = name;
    }
    qInfo().noquote() << "Start:" << name;
}

void StartWatch::passOnFirstTurn()
{
    // A zero timer runs on the first turn of whichever event loop comes first.
    QTimer::singleShot(0, &context, [this] { stop(); });
}

void StartWatch::stop()
{
    {
        const std::lock_guard lock(mutex);
        ended = true;
    }
    wake.notify_all();
}

bool StartWatch::stopped() const
{
    const std::lock_guard lock(mutex);
    return ended;
}

void StartWatch::run(int limitMs)
{
    const auto begun = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    if (wake.wait_until(lock, begun + std::chrono::milliseconds(limitMs), [this] { return ended; }))
        return;
    const QString step = current;
    ended = true;
    lock.unlock();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    expired(step, waited.count());
}
