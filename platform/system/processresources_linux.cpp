#include "platform/system/processresources.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <unistd.h>

namespace {

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "Name:   value unit" lines, as status, meminfo and fdinfo write them.
struct Field
{
    QByteArray name;
    QByteArray value;
    QByteArray unit;
};

QList<Field> fields(const QByteArray& text)
{
    QList<Field> result;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        result.append({ line.left(colon), parts.value(0), parts.value(1) });
    }
    return result;
}

// A size with the unit the system wrote after it; no unit means bytes.
quint64 bytes(const Field& field)
{
    bool ok = false;
    const quint64 value = field.value.toULongLong(&ok);
    if (!ok)
        return 0;
    const QByteArray unit = field.unit.toLower();
    if (unit == "kb" || unit == "kib")
        return value << 10;
    if (unit == "mb" || unit == "mib")
        return value << 20;
    if (unit == "gb" || unit == "gib")
        return value << 30;
    return value;
}

// One GPU client (an open device) of the process as its file description reports it.
struct GpuClient
{
    qint64 busyNs = 0;
    quint64 residentBytes = 0;
    quint64 memoryBytes = 0;
};

} // namespace

ProcessResources::ProcessResources(QString root, const QString& process)
    : root(std::move(root))
    , processFolder(this->root + QLatin1Char('/') + process)
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks > 0)
        ticksPerSecond = ticks;
}

ResourceSample ProcessResources::sample() const
{
    ResourceSample sample;
    readTimes(sample);
    readMemory(sample);
    readMachineMemory(sample);
    readGpuClients(sample);
    return sample;
}

// User and system time are the 14th and 15th fields; the second field (the program's name in
// parentheses) may itself hold spaces and parentheses, so counting starts after its last ")".
void ProcessResources::readTimes(ResourceSample& sample) const
{
    const QByteArray text = readWhole(processFolder + QStringLiteral("/stat"));
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return;
    const QList<QByteArray> rest = text.mid(nameEnd + 1).simplified().split(' ');
    if (rest.size() < 13)
        return;
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = rest.at(11).toLongLong(&userOk) + rest.at(12).toLongLong(&systemOk);
    if (userOk && systemOk)
        sample.cpuTimeNs = ticks * (1000000000 / ticksPerSecond);
}

void ProcessResources::readMemory(ResourceSample& sample) const
{
    for (const Field& field : fields(readWhole(processFolder + QStringLiteral("/status")))) {
        if (field.name == "VmRSS")
            sample.workingSetBytes = bytes(field);
        else if (field.name == "RssAnon" || field.name == "VmSwap")
            sample.privateBytes += bytes(field);
    }
}

void ProcessResources::readMachineMemory(ResourceSample& sample) const
{
    for (const Field& field : fields(readWhole(root + QStringLiteral("/meminfo")))) {
        if (field.name == "MemTotal")
            sample.totalPhysicalBytes = bytes(field);
        else if (field.name == "MemAvailable")
            sample.availablePhysicalBytes = bytes(field);
    }
}

// Every open GPU device that keeps usage statistics names its client; a client opened through
// several descriptors (duplicated, inherited) reports the same figures on each and counts once.
// Resident memory is preferred; drivers that report only the older total memory give that.
void ProcessResources::readGpuClients(ResourceSample& sample) const
{
    const QDir folder(processFolder + QStringLiteral("/fdinfo"));
    QHash<QByteArray, GpuClient> clients;
    for (const QString& name : folder.entryList(QDir::Files | QDir::System)) {
        QByteArray clientId;
        GpuClient client;
        for (const Field& field : fields(readWhole(folder.filePath(name)))) {
            if (field.name == "drm-client-id")
                clientId = field.value;
            else if (field.name.startsWith("drm-engine-") && !field.name.startsWith("drm-engine-capacity-"))
                client.busyNs += field.value.toLongLong();
            else if (field.name.startsWith("drm-resident-"))
                client.residentBytes += bytes(field);
            else if (field.name.startsWith("drm-memory-"))
                client.memoryBytes += bytes(field);
        }
        if (!clientId.isEmpty())
            clients.insert(clientId, client);
    }
    sample.gpuReported = !clients.isEmpty();
    for (const GpuClient& client : std::as_const(clients)) {
        sample.gpuBusyNs += client.busyNs;
        sample.gpuResidentBytes += client.residentBytes > 0 ? client.residentBytes : client.memoryBytes;
    }
}
