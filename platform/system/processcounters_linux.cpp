/*
 * Turns the text of a process's stat and status files into nanoseconds and bytes. cpuTimeNs() and
 * memory() each parse one file on their own, and read() joins their results into one sample,
 * giving up as soon as either yields nothing.
 */
#include "platform/system/processcounters.h"

#include "platform/system/procfields.h"

#include <QList>

#include <unistd.h>

namespace ProcessCounters {

namespace {

// Fields of the stat line after the command name, which may itself hold spaces and brackets:
// state is field 3, user time 14 and system time 15 (in clock ticks).
constexpr int UserTimeAfterName = 14 - 3;
constexpr int SystemTimeAfterName = 15 - 3;
constexpr qint64 NsPerSecond = 1000000000;

}

QString processFolder(const QString& procRoot, const QString& process)
{
    return procRoot + QLatin1Char('/') + process;
}

std::optional<qint64> cpuTimeNs(const QString& processFolder)
{
    const QByteArray stat = ProcFields::readSmallFile(processFolder + QStringLiteral("/stat"));
    // The last closing bracket ends the command name even when the name holds brackets itself: in
    // "7 (a) b) S 1" the fields start at S.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Removing the leading space puts the state, field 3, at index 0, so field 14 is found at
    // index 11.
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() <= SystemTimeAfterName)
        return std::nullopt;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields[UserTimeAfterName].toLongLong(&userOk) + fields[SystemTimeAfterName].toLongLong(&systemOk);
    // With 100 ticks per second, 250 ticks give 2 whole seconds plus 50 * 1000000000 / 100,
    // together 2500000000 ns. A rate of 0 or less is refused before it can divide.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || ticksPerSecond <= 0)
        return std::nullopt;
    // Whole seconds and the rest apart: exact, and no overflow however long the process ran.
    return ticks / ticksPerSecond * NsPerSecond + ticks % ticksPerSecond * NsPerSecond / ticksPerSecond;
}

std::optional<Memory> memory(const QString& processFolder)
{
    const QByteArray status = ProcFields::readSmallFile(processFolder + QStringLiteral("/status"));
    const std::optional<qint64> resident = ProcFields::kibibytes(status, "VmRSS");
    const std::optional<qint64> anonymous = ProcFields::kibibytes(status, "RssAnon");
    if (!resident || !anonymous)
        return std::nullopt;
    // A missing VmSwap line counts as nothing swapped instead of failing the whole reading. 300 kB
    // anonymous and 20 kB swapped give 327680 private bytes.
    return Memory{ (*anonymous + ProcFields::kibibytes(status, "VmSwap").value_or(0)) * 1024, *resident * 1024 };
}

std::optional<Sample> read(qint64 pid, const QString& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    const QString folder = processFolder(procRoot, QString::number(pid));
    const std::optional<Memory> figures = memory(folder);
    if (!figures)
        return std::nullopt;
    const std::optional<qint64> cpu = cpuTimeNs(folder);
    if (!cpu)
        return std::nullopt;
    return Sample{ figures->privateBytes, figures->workingSetBytes, *cpu };
}

}
