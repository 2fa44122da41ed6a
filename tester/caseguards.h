#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The limits that stop a running case to protect the machine and the run, each tested at its
// edge. A guard answers with the case's abort reason, or an empty text while it holds.
namespace CaseGuards {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 PrivateLimitBytes = 6LL * 1024 * MiB;
constexpr qint64 ReserveFloorBytes = 768 * MiB;
constexpr qint64 HeartbeatFromMs = 20000;
constexpr qint64 DecodeProgressAgeMs = 8000;
constexpr qint64 GuiProgressAgeMs = 15000;
constexpr qint64 OvertimeGraceSeconds = 45;

// "sender" or "receiver" holding more than 6 GiB of private memory.
QString privateMemory(const QString& role, qint64 privateBytes);

// The free memory the machine must keep: a tenth of it, at least 768 MiB.
qint64 reserveBytes(qint64 totalBytes);
QString systemReserve(qint64 availableBytes, qint64 totalBytes);

struct Heartbeat
{
    QString kind; // "decode" and "gui" have a heartbeat; other kinds never stall
    qint64 caseMs = 0;
    bool senderRunning = false;
    bool finalReportExists = false;
    // Time since the progress file was last written; nothing when it does not exist.
    std::optional<qint64> progressAgeMs;
};
QString heartbeat(const Heartbeat& facts);

QString overtime(qint64 caseMs, int caseSeconds);

// Exit guards: an engine that ended with an error while its partner still runs.
QString receiverExit(bool hasReceiver, bool receiverRunning, bool receiverFailed, bool senderRunning);
QString senderExit(bool senderRunning, bool senderFailed, bool receiverRunning);

}
