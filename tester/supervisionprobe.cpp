#include "tester/supervisionprobe.h"

#include "platform/system/powersupply.h"

#include <QDateTime>
#include <QFileInfo>

MachineProbe::MachineProbe(const QString& procRoot, const QString& sysRoot)
    : procRoot(procRoot)
    , sysRoot(sysRoot)
{
}

std::optional<ProcessCounters::Sample> MachineProbe::process(qint64 pid)
{
    return ProcessCounters::read(pid, procRoot);
}

std::optional<SystemMemory::Status> MachineProbe::systemMemory()
{
    return SystemMemory::read(procRoot);
}

std::optional<bool> MachineProbe::onMains()
{
    return PowerSupply::onMains(sysRoot);
}

std::optional<qint64> MachineProbe::fileAgeMs(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return std::nullopt;
    // The engine stamps the file with the wall clock; a file from the future counts as fresh.
    return std::max<qint64>(0, file.lastModified().msecsTo(QDateTime::currentDateTime()));
}
