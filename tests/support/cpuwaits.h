#pragma once

// How long the machine kept the test process's threads waiting for a processor, as the kernel
// counts it for each thread (/proc/self/task/<id>/schedstat: nanoseconds run, nanoseconds spent
// ready to run on a run queue, time slices). A loaded machine leaves a thread that is ready to run
// waiting now and then: for a few ms, and on a machine loaded well beyond its cores for more than
// a second, while the other threads of the process go on. What the program could not do in that
// time is not its fault, so the timing checks take that wait off what they measure. Time a thread
// spends running, or blocked on a lock or a call, is not taken off: that stays the program's.
// Where the kernel does not count, nothing is taken off. Samples are taken on the thread that
// turns the test's loop, the GUI thread, where the marker outputs run.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <functional>

class CpuWaits
{
public:
    // Samples kept; later ones are counted, not kept (a check runs for seconds, a sample every few ms).
    static constexpr int Capacity = 200000;
    static constexpr double MinIntervalS = 0.002;

    // Times are read with nowS, the clock that the caller's other measurements use.
    explicit CpuWaits(std::function<double()> nowS)
        : nowS(std::move(nowS))
    {
    }

    // Reads every thread's count now: the calling thread's own, and each thread of the process.
    // A loop that turns every millisecond samples every other turn or so.
    void sample()
    {
        const double atS = nowS();
        if (!samples.isEmpty() && atS - samples.last().atS < MinIntervalS)
            return;
        if (samples.size() >= Capacity) {
            ++lost;
            return;
        }
        Sample sample;
        sample.atS = atS;
        sample.ownNs = waitedNs(QStringLiteral("/proc/thread-self/schedstat"));
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sample.threadsNs.insert(id.toInt(), waitedNs(tasks.filePath(id + QStringLiteral("/schedstat"))));
        samples.append(sample);
    }

    // How long the sampling thread waited for a processor from the last sample at or before fromS
    // to the first at or after toS, in seconds.
    double ownWaitS(double fromS, double toS) const
    {
        const auto [before, after] = around(fromS, toS);
        return before ? double(after->ownNs - before->ownNs) / 1e9 : 0.0;
    }

    // The longest that any one thread of the process waited for a processor then.
    double anyWaitS(double fromS, double toS) const
    {
        const auto [before, after] = around(fromS, toS);
        qint64 longest = 0;
        if (before) {
            for (auto thread = after->threadsNs.begin(); thread != after->threadsNs.end(); ++thread) {
                if (before->threadsNs.contains(thread.key()))
                    longest = std::max(longest, thread.value() - before->threadsNs.value(thread.key()));
            }
        }
        return double(longest) / 1e9;
    }

    // How late something the program did at atS came after it was due at dueS (negative: early),
    // less the machine's waits in between: the sampling thread's for a late one, where the
    // program acts; for an early one the longest of any thread's, as a player held back reaches
    // its time that much later.
    double lateS(double dueS, double atS) const
    {
        const double lateS = atS - dueS;
        if (lateS > 0)
            return lateS - std::min(lateS, heldS(dueS, atS));
        return std::min(0.0, lateS + heldS(dueS, atS));
    }

    // The waits that lateS takes off, in seconds. A measurement that they swallow says nothing
    // of the program: the caller judges only those held for less than it can tell apart.
    double heldS(double dueS, double atS) const
    {
        return atS > dueS ? ownWaitS(dueS, atS) : anyWaitS(atS, dueS);
    }

    int samplesLost() const { return lost; }

private:
    struct Sample
    {
        double atS = 0;
        qint64 ownNs = 0;
        QHash<int, qint64> threadsNs;
    };

    // The second field of a schedstat line; 0 where there is none.
    static qint64 waitedNs(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().simplified().split(' ').value(1).toLongLong();
    }

    // The samples that enclose fromS to toS, or none when no span lies between them.
    std::pair<const Sample*, const Sample*> around(double fromS, double toS) const
    {
        if (samples.isEmpty() || toS <= fromS)
            return {nullptr, nullptr};
        const auto first = std::find_if(samples.rbegin(), samples.rend(), [fromS](const Sample& s) { return s.atS <= fromS; });
        const auto last = std::find_if(samples.begin(), samples.end(), [toS](const Sample& s) { return s.atS >= toS; });
        const Sample* before = first == samples.rend() ? &samples.first() : &*first;
        const Sample* after = last == samples.end() ? &samples.last() : &*last;
        if (before->atS >= after->atS)
            return {nullptr, nullptr};
        return {before, after};
    }

    const std::function<double()> nowS;
    QList<Sample> samples;
    int lost = 0;
};
