#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Bounds a show run's start. From the show objects on to its running event loop, a start waits
// on calls that can block for good on a machine in trouble: the graphics driver making a context,
// the sound server, a device or a file lock. Nothing reaches a start that hangs there, neither the
// operator nor a controller over the API, and its log just stops. The start names each step it
// enters; when the event loop has not turned within the limit, the watch says in the log which
// step hangs and for how long, and ends the process with StuckExitCode, so whoever started it
// sees the failure and can start again.
//
// Owned by the GUI thread; its "Start watch" thread only waits, and reports through `expired`.
class StartWatch
{
public:
    static constexpr int LimitMs = 60000;
    static constexpr int StuckExitCode = 4;

    // Called on the watch thread with the step the start hangs in and how long it has waited.
    using Expired = std::function<void(const QString& step, qint64 waitedMs)>;

    // The product's watch: on expiry it logs the step and ends the process.
    StartWatch();
    StartWatch(int limitMs, Expired expired);
    // Ends the watch without a report, joining its thread.
    ~StartWatch();
    StartWatch(const StartWatch&) = delete;
    StartWatch& operator=(const StartWatch&) = delete;

    // The step the start enters now; logged, and named should the start hang in it.
    void step(const QString& name);
    // The start is done with once the event loop turns: called right before it is entered.
    void passOnFirstTurn();
    // Ends the watch without a report: the run goes on in a step that may wait as long as it
    // needs (a check run, the start's own bounded hand-off).
    void stop();
    bool stopped() const;

private:
    void run(int limitMs);

    Expired expired;
    // The context of the first-turn timer, which dies with the watch.
    QObject context;
    mutable std::mutex mutex;
    std::condition_variable wake;
    QString current;
    bool ended = false;
    std::thread thread;
};
