#include "platform/system/threadusage.h"

#include <QTest>

#include <chrono>
#include <latch>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Spent
{
    double wallMs = 0.0;
    double cpuMs = 0.0;
    double waitMs = 0.0;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// Runs `work` on the calling thread and reads what it cost with a ThreadUsage made there.
template <typename Work>
Spent measure(Work work)
{
    const ThreadUsage usage;
    const ThreadUsage::Sample before = usage.sample();
    const Clock::time_point start = Clock::now();
    work();
    const Clock::time_point end = Clock::now();
    const ThreadUsage::Sample after = usage.sample();
    Spent spent;
    spent.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    spent.cpuMs = double(after.cpuNs - before.cpuNs) / 1e6;
    spent.waitMs = double(after.runQueueWaitNs - before.runQueueWaitNs) / 1e6;
    spent.voluntary = after.voluntarySwitches - before.voluntarySwitches;
    spent.involuntary = after.involuntarySwitches - before.involuntarySwitches;
    return spent;
}

void work(std::chrono::milliseconds length)
{
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
    }
}

// One processor this process may run on: threads pinned there share it.
int someAllowedProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            return cpu;
    }
    return -1;
}

} // namespace

class ThreadUsageTest : public QObject
{
    Q_OBJECT

private slots:
    void workingThreadIsOnAProcessorOrWaitingForOne();
    void sleepingThreadUsesNoProcessor();
    void threadsSharingOneProcessorEachWaitForIt();
};

// A thread that never gives up the processor is either on it or ready for it: the two times
// add up to the wall time, however loaded the machine is.
void ThreadUsageTest::workingThreadIsOnAProcessorOrWaitingForOne()
{
    const Spent spent = measure([] { work(std::chrono::milliseconds(120)); });
    QVERIFY2(spent.cpuMs + spent.waitMs > spent.wallMs * 0.85 - 2.0,
             qPrintable(QStringLiteral("%1 ms on a processor and %2 ms waiting in %3 ms").arg(spent.cpuMs).arg(spent.waitMs).arg(spent.wallMs)));
    QVERIFY2(spent.cpuMs + spent.waitMs < spent.wallMs + 5.0,
             qPrintable(QStringLiteral("%1 ms on a processor and %2 ms waiting in %3 ms").arg(spent.cpuMs).arg(spent.waitMs).arg(spent.wallMs)));
    QVERIFY(spent.cpuMs > 0.0);
}

void ThreadUsageTest::sleepingThreadUsesNoProcessor()
{
    const Spent spent = measure([] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); });
    QVERIFY(spent.wallMs >= 119.0);
    QVERIFY2(spent.cpuMs < 10.0, qPrintable(QStringLiteral("%1 ms on a processor").arg(spent.cpuMs)));
    QVERIFY2(spent.cpuMs + spent.waitMs < 60.0,
             qPrintable(QStringLiteral("%1 ms on a processor and %2 ms waiting").arg(spent.cpuMs).arg(spent.waitMs)));
    QVERIFY(spent.voluntary >= 1);
}

// Two working threads on one processor: each is taken off it while it still wants to run and
// waits about half the time. Each reads its own counters, not the other's or the process's.
void ThreadUsageTest::threadsSharingOneProcessorEachWaitForIt()
{
    const int processor = someAllowedProcessor();
    if (processor < 0)
        QSKIP("the processors this process may use are unknown");
    std::latch together(2);
    Spent spent[2];
    auto share = [&](Spent* into) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(processor, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        together.arrive_and_wait();
        *into = measure([] { work(std::chrono::milliseconds(300)); });
    };
    std::thread first(share, &spent[0]);
    std::thread second(share, &spent[1]);
    first.join();
    second.join();
    for (const Spent& one : spent) {
        const QString figures = QStringLiteral("%1 ms on the processor, %2 ms waiting for it in %3 ms, %4 times taken off")
                                    .arg(one.cpuMs).arg(one.waitMs).arg(one.wallMs).arg(one.involuntary);
        QVERIFY2(one.waitMs > one.wallMs * 0.25, qPrintable(figures));
        QVERIFY2(one.cpuMs < one.wallMs * 0.75, qPrintable(figures));
        QVERIFY2(one.involuntary >= 1, qPrintable(figures));
    }
}

QTEST_GUILESS_MAIN(ThreadUsageTest)
#include "threadusage_test.moc"
