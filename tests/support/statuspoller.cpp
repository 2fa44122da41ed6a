/*
 * A thread asks for the status once per period and appends each answer to a list under a mutex.
 * start() and stop() switch it through an atomic flag, and samples() can be called while it runs.
 */
#include "statuspoller.h"

#include "monotonicclock.h"

StatusPoller::StatusPoller(const ApiClient& client, int periodMs)
    : client(client)
    , periodMs(periodMs)
{
}

StatusPoller::~StatusPoller()
{
    stop();
}

void StatusPoller::start()
{
    // A second start() while polling returns here; assigning to a joinable std::thread would end
    // the process.
    if (polling.exchange(true))
        return;
    thread = std::thread([this] { run(); });
}

void StatusPoller::stop()
{
    polling = false;
    // The thread sees the flag only between rounds, so this can wait for a request and a sleep to
    // end.
    if (thread.joinable())
        thread.join();
}

QList<StatusPoller::Sample> StatusPoller::samples() const
{
    std::lock_guard lock(mutex);
    return taken;
}

void StatusPoller::run()
{
    // Widened before multiplying, as an int would overflow above 2147 ms.
    const qint64 period = qint64(periodMs) * 1000000;
    qint64 next = MonotonicClock::nowNs();
    while (polling) {
        const ApiClient::Answer answer = client.status(3000);
        Sample sample { answer.sentNs, answer.answeredNs, answer.status,
                        answer.body.value(QStringLiteral("state")).toString(),
                        qint64(answer.body.value(QStringLiteral("positionMs")).toDouble(-1)) };
        {
            std::lock_guard lock(mutex);
            taken.append(sample);
        }
        // Deadlines count from the first poll; a slow answer is not followed by a burst.
        next += period;
        const qint64 now = MonotonicClock::nowNs();
        // With a 20 ms period, a poll due at 0 and answered at 70 has its next due time moved from
        // 20 to 70. It polls at once, then at 90.
        if (next < now)
            next = now;
        MonotonicClock::sleepUntilNs(next);
    }
}
