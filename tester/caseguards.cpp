/*
 * Compares facts handed in by the caller with fixed limits and turns a breach into the text that
 * ends the case. Nothing is measured or remembered here: CaseSupervisor::step gathers the facts,
 * runs the guards in turn and keeps the first text that is not empty. A value exactly at its limit
 * still passes.
 */
#include "tester/caseguards.h"

#include <algorithm>

namespace CaseGuards {

QString privateMemory(const QString& role, qint64 privateBytes)
{
    if (privateBytes <= PrivateLimitBytes)
        return {};
    return QStringLiteral("Memory guard: %1 private memory %2 MiB exceeds 6 GiB")
        .arg(role, QString::number(double(privateBytes) / MiB, 'f', 0));
}

qint64 reserveBytes(qint64 totalBytes)
{
    // 16 GiB of memory gives about 1638 MiB; 4 GiB would give 410 MiB and is raised to 768.
    return std::max(ReserveFloorBytes, totalBytes / 10);
}

QString systemReserve(qint64 availableBytes, qint64 totalBytes)
{
    if (availableBytes >= reserveBytes(totalBytes))
        return {};
    return QStringLiteral("Memory guard: insufficient system reserve");
}

QString heartbeat(const Heartbeat& facts)
{
    const bool gui = facts.kind == QStringLiteral("gui");
    if (!gui && facts.kind != QStringLiteral("decode"))
        return {};
    if (facts.caseMs <= HeartbeatFromMs || !facts.senderRunning || facts.finalReportExists)
        return {};
    const qint64 limit = gui ? GuiProgressAgeMs : DecodeProgressAgeMs;
    // A missing progress file has no age and so counts as stalled once the case has run past 20 s.
    if (facts.progressAgeMs && *facts.progressAgeMs <= limit)
        return {};
    return QStringLiteral("GPU/decoder heartbeat stalled (no recent progress)");
}

QString overtime(qint64 caseMs, int caseSeconds)
{
    if (caseMs <= (qint64(caseSeconds) + OvertimeGraceSeconds) * 1000)
        return {};
    return QStringLiteral("Timeout");
}

QString receiverExit(bool hasReceiver, bool receiverRunning, bool receiverFailed, bool senderRunning)
{
    if (!hasReceiver || receiverRunning || !receiverFailed || !senderRunning)
        return {};
    return QStringLiteral("Receiver exited with an error (check NDI runtime / diagnostics)");
}

QString senderExit(bool senderRunning, bool senderFailed, bool receiverRunning)
{
    if (senderRunning || !senderFailed || !receiverRunning)
        return {};
    return QStringLiteral("Engine exited with an error");
}

}
