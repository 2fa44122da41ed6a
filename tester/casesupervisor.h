#pragma once

#include "tester/supervisionprobe.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class QIODevice;

// One case's watch over its engine processes, a step at a time (every 250 ms and whenever an
// engine ends): measures both engines, applies the guards (private memory, engine exits, system
// reserve, heartbeat, overtime; the first reason set wins), writes a resource sample every 5 s,
// and says when the engines must be killed and when the case is over. The case time comes in
// with each step and the machine through the probe, so tests drive both. GUI thread only.
class CaseSupervisor
{
public:
    static constexpr qint64 SampleEveryMs = 5000;

    struct Case
    {
        QString kind;
        bool hasReceiver = false;
        int seconds = 0; // the case's own seconds, or the duration field when they are below 1
        QString tempFolder; // where the engines write their reports
        QString caseFolder; // where the progress file is copied at each sample
    };

    struct Engine
    {
        bool running = false;
        qint64 pid = 0;
        bool failed = false; // ended with a non-zero code or a crash
    };

    struct Usage
    {
        double peakWorkingSetMiB = 0;
        double peakPrivateMiB = 0;
        double cpuSeconds = 0;
    };

    struct Step
    {
        bool killEngines = false;
        bool complete = false; // once per case: neither engine runs any more
        bool sampled = false;
    };

    explicit CaseSupervisor(SupervisionProbe& probe);

    // Starts a case afresh; samples go to `resourceLog` as lines of compact JSON (may be null).
    void begin(const Case& facts, QIODevice* resourceLog);
    Step step(qint64 caseMs, const Engine& sender, const Engine& receiver);
    // An engine that could not be started: its reason replaces any other.
    void startFailed(const QString& reason) { reason_ = reason; }

    QString abortReason() const { return reason_; }
    Usage senderUsage() const { return usage[0]; }
    Usage receiverUsage() const { return usage[1]; }
    // 1e12 while no reading succeeded.
    double minimumAvailableSystemMiB() const { return minimumAvailableMiB; }
    QJsonArray samples() const { return samples_; }
    qsizetype sampleCount() const { return samples_.size(); }

private:
    enum Role { SenderRole, ReceiverRole };

    std::optional<ProcessCounters::Sample> measure(Role role, const Engine& engine);
    void setReason(const QString& reason);
    void writeSample(qint64 caseMs, const std::optional<SystemMemory::Status>& memory);
    void copyProgress() const;

    struct Reading
    {
        std::optional<ProcessCounters::Sample> counters[2];
    };

    SupervisionProbe& probe;
    Case facts;
    QIODevice* log = nullptr;
    QString reason_;
    Usage usage[2];
    Reading reading;
    double minimumAvailableMiB = 1e12;
    QJsonArray samples_;
    qint64 lastSampleMs = -SampleEveryMs;
    bool completed = false;
};
