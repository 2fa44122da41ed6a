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

std::optional<double> cpuSeconds(const QByteArray& stat)
{
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() <= SystemTimeAfterName)
        return std::nullopt;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields[UserTimeAfterName].toLongLong(&userOk) + fields[SystemTimeAfterName].toLongLong(&systemOk);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!userOk || !systemOk || ticksPerSecond <= 0)
        return std::nullopt;
    return double(ticks) / double(ticksPerSecond);
}

}

std::optional<Sample> read(qint64 pid, const QString& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    const QString folder = procRoot + QLatin1Char('/') + QString::number(pid);
    const QByteArray status = ProcFields::readSmallFile(folder + QStringLiteral("/status"));
    const std::optional<qint64> resident = ProcFields::kibibytes(status, "VmRSS");
    const std::optional<qint64> anonymous = ProcFields::kibibytes(status, "RssAnon");
    if (!resident || !anonymous)
        return std::nullopt;
    const std::optional<double> cpu = cpuSeconds(ProcFields::readSmallFile(folder + QStringLiteral("/stat")));
    if (!cpu)
        return std::nullopt;
    Sample sample;
    sample.workingSetBytes = *resident * 1024;
    sample.privateBytes = (*anonymous + ProcFields::kibibytes(status, "VmSwap").value_or(0)) * 1024;
    sample.cpuSeconds = *cpu;
    return sample;
}

}
