#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Memory and processor time of another process, as the system accounts them. The process
// folder is read below `procRoot`, so a test can point it at fixture files.
namespace ProcessCounters {

struct Sample
{
    // Memory only this process holds: anonymous resident pages plus their swapped-out part.
    qint64 privateBytes = 0;
    // Resident memory, shared pages included.
    qint64 workingSetBytes = 0;
    // User plus system time.
    double cpuSeconds = 0;
};

// Nothing when the process is gone or its counters cannot be read (another user's process, a
// zombie without memory figures).
std::optional<Sample> read(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

}
