#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// How much physical memory the machine has and how much a new allocation could still get
// without swapping. Read from the meminfo file below `procRoot`.
namespace SystemMemory {

struct Status
{
    qint64 totalBytes = 0;
    // Free memory plus what the system would give back at once (caches): what a program can
    // still take.
    qint64 availableBytes = 0;
};

std::optional<Status> read(const QString& procRoot = QStringLiteral("/proc"));

}
