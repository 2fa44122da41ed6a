#pragma once

#include "platform/system/processcounters.h"
#include "platform/system/systemmemory.h"

#include <QString>

#include <optional>

// What case supervision reads of the machine at each tick. The machine's own answers come from
// MachineProbe; tests give fixed ones to put a guard exactly at its edge.
class SupervisionProbe
{
public:
    virtual ~SupervisionProbe() = default;
    virtual std::optional<ProcessCounters::Sample> process(qint64 pid) = 0;
    virtual std::optional<SystemMemory::Status> systemMemory() = 0;
    virtual std::optional<bool> onMains() = 0;
    // Milliseconds since the file was last written; nothing when it does not exist.
    virtual std::optional<qint64> fileAgeMs(const QString& path) = 0;
};

// The running system, read below the given /proc and /sys roots.
class MachineProbe : public SupervisionProbe
{
public:
    explicit MachineProbe(const QString& procRoot = QStringLiteral("/proc"), const QString& sysRoot = QStringLiteral("/sys"));

    std::optional<ProcessCounters::Sample> process(qint64 pid) override;
    std::optional<SystemMemory::Status> systemMemory() override;
    std::optional<bool> onMains() override;
    std::optional<qint64> fileAgeMs(const QString& path) override;

private:
    QString procRoot;
    QString sysRoot;
};
