#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Memory and processor time of a process, as the system accounts them in its process folder
// ("stat" and "status"). The one reader of these files: the tester's supervision reads its
// engines with it, the media benchmark its own process. Folders are read below `procRoot`, so a
// test can point it at fixture files.
namespace ProcessCounters {

struct Memory
{
    // Memory only this process holds: anonymous resident pages plus their swapped-out part, not
    // the files and libraries it maps.
    qint64 privateBytes = 0;
    // Resident memory, shared pages included.
    qint64 workingSetBytes = 0;
};

struct Sample
{
    qint64 privateBytes = 0;
    qint64 workingSetBytes = 0;
    // User plus system time of all threads.
    qint64 cpuTimeNs = 0;
};

// The folder of a process below the root: `process` is a process id or "self".
QString processFolder(const QString& procRoot, const QString& process);

// Each from its one file of the process folder; nothing when the file is missing or does not
// hold the figures (another user's process, a zombie without memory figures).
std::optional<qint64> cpuTimeNs(const QString& processFolder);
std::optional<Memory> memory(const QString& processFolder);

// Both of the process `pid`; nothing when either cannot be read, so a process that is gone never
// passes for one that holds nothing.
std::optional<Sample> read(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

}
