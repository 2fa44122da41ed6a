/*
 * Decides, step by step, when a case's engines must be stopped and when the case has ended.
 * begin() clears what the previous case left; each step() then measures both engines, puts the
 * readings through the guards, samples when due and answers with what the caller has to do. One
 * reading of the counters per step feeds the guards, the peaks and the sample. The killing itself
 * is left to the caller, who keeps stepping until completion is reported.
 */
#include "tester/casesupervisor.h"

#include "tester/caseguards.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QJsonDocument>

#include <algorithm>

namespace {

constexpr double BytesPerMiB = 1048576.0;
constexpr double NsPerSecond = 1e9;

// Indexed by Role, so the order must match that enum; the texts also start the keys of a sample,
// as in senderPrivateMiB.
const QString roleNames[2] = { QStringLiteral("sender"), QStringLiteral("receiver") };

}

CaseSupervisor::CaseSupervisor(SupervisionProbe& probe)
    : probe(probe)
{
}

void CaseSupervisor::begin(const Case& caseFacts, QIODevice* resourceLog)
{
    facts = caseFacts;
    log = resourceLog;
    reason_.clear();
    usage[0] = usage[1] = {};
    reading = {};
    minimumAvailableMiB = 1e12;
    samples_ = {};
    // One full interval in the past makes a step at 0 ms due already: 0 - (-5000) >= 5000.
    lastSampleMs = -SampleEveryMs;
    completed = false;
}

// Later reasons are dropped, so the order of the guard calls in step() ranks them.
void CaseSupervisor::setReason(const QString& reason)
{
    if (reason_.isEmpty())
        reason_ = reason;
}

std::optional<ProcessCounters::Sample> CaseSupervisor::measure(Role role, const Engine& engine)
{
    if (!engine.running)
        return std::nullopt;
    const std::optional<ProcessCounters::Sample> counters = probe.process(engine.pid);
    if (!counters)
        return std::nullopt;
    Usage& peaks = usage[role];
    peaks.peakWorkingSetMiB = std::max(peaks.peakWorkingSetMiB, counters->workingSetBytes / BytesPerMiB);
    peaks.peakPrivateMiB = std::max(peaks.peakPrivateMiB, counters->privateBytes / BytesPerMiB);
    // CPU time takes the latest reading while the memory values keep their highest; all of them
    // stay readable after the engine has ended.
    peaks.cpuSeconds = counters->cpuTimeNs / NsPerSecond;
    setReason(CaseGuards::privateMemory(roleNames[role], counters->privateBytes));
    return counters;
}

CaseSupervisor::Step CaseSupervisor::step(qint64 caseMs, const Engine& sender, const Engine& receiver)
{
    Step result;
    if (completed)
        return result;
    reading.counters[SenderRole] = measure(SenderRole, sender);
    reading.counters[ReceiverRole] = measure(ReceiverRole, receiver);

    setReason(CaseGuards::receiverExit(facts.hasReceiver, receiver.running, receiver.failed, sender.running));
    setReason(CaseGuards::senderExit(sender.running, sender.failed, receiver.running));

    const std::optional<SystemMemory::Status> memory = probe.systemMemory();
    if (memory) {
        minimumAvailableMiB = std::min(minimumAvailableMiB, memory->availableBytes / BytesPerMiB);
        setReason(CaseGuards::systemReserve(memory->availableBytes, memory->totalBytes));
    }

    if (reason_.isEmpty()) {
        const QDir temp(facts.tempFolder);
        // The defaults for the two file facts do no harm before the heartbeat is due, since the
        // guard returns before it reads them.
        CaseGuards::Heartbeat beat{ facts.kind, caseMs, sender.running, false, std::nullopt };
        // Files are looked at only once the heartbeat is due.
        if (caseMs > CaseGuards::HeartbeatFromMs && sender.running) {
            beat.finalReportExists = QFile::exists(temp.filePath(QStringLiteral("send.json")));
            beat.progressAgeMs = probe.fileAgeMs(temp.filePath(QStringLiteral("send.json.progress")));
        }
        setReason(CaseGuards::heartbeat(beat));
    }

    if (caseMs - lastSampleMs >= SampleEveryMs) {
        lastSampleMs = caseMs;
        writeSample(caseMs, memory);
        result.sampled = true;
    }

    // Checked last, so that a more specific reason found in the same step stands instead of the
    // timeout.
    setReason(CaseGuards::overtime(caseMs, facts.seconds));

    // Set again on each step while an engine outlives the reason; a reason from startFailed()
    // leads here too.
    result.killEngines = !reason_.isEmpty() && (sender.running || receiver.running);
    if (!sender.running && !receiver.running) {
        completed = true;
        result.complete = true;
    }
    return result;
}

void CaseSupervisor::writeSample(qint64 caseMs, const std::optional<SystemMemory::Status>& memory)
{
    QJsonObject sample{ { QStringLiteral("elapsedMs"), caseMs },
                        { QStringLiteral("availableSystemMiB"), memory ? memory->availableBytes / BytesPerMiB : 0.0 } };
    // The counters of this step: a sample agrees with the peaks and guards of the same moment.
    for (const Role role : { SenderRole, ReceiverRole }) {
        if (const std::optional<ProcessCounters::Sample>& counters = reading.counters[role]) {
            sample.insert(roleNames[role] + QStringLiteral("PrivateMiB"), counters->privateBytes / BytesPerMiB);
            sample.insert(roleNames[role] + QStringLiteral("WorkingSetMiB"), counters->workingSetBytes / BytesPerMiB);
        }
    }
    // Left out when the probe has no answer, which keeps unknown apart from false.
    if (const std::optional<bool> mains = probe.onMains())
        sample.insert(QStringLiteral("acPower"), *mains);
    samples_.append(sample);
    if (log) {
        log->write(QJsonDocument(sample).toJson(QJsonDocument::Compact) + '\n');
        if (QFile* file = qobject_cast<QFile*>(log))
            file->flush();
    }
    copyProgress();
}

void CaseSupervisor::copyProgress() const
{
    const QString progress = QDir(facts.tempFolder).filePath(QStringLiteral("send.json.progress"));
    if (facts.caseFolder.isEmpty() || !QFile::exists(progress))
        return;
    const QString copy = QDir(facts.caseFolder).filePath(QStringLiteral("send.json.progress"));
    // QFile::copy does not overwrite, so the copy of the previous sample has to go first.
    QFile::remove(copy);
    QFile::copy(progress, copy);
}
