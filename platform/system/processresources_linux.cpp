#include "platform/system/processresources.h"

#include "platform/system/processcounters.h"
#include "platform/system/procfields.h"
#include "platform/system/systemmemory.h"

#include <QDir>
#include <QHash>

namespace {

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
    , processFolder(ProcessCounters::processFolder(this->root, process))
{
}

ResourceSample ProcessResources::sample() const
{
    ResourceSample sample;
    if (const std::optional<qint64> cpu = ProcessCounters::cpuTimeNs(processFolder))
        sample.cpuTimeNs = *cpu;
    if (const std::optional<ProcessCounters::Memory> memory = ProcessCounters::memory(processFolder)) {
        sample.workingSetBytes = quint64(memory->workingSetBytes);
        sample.privateBytes = quint64(memory->privateBytes);
    }
    if (const std::optional<SystemMemory::Status> machine = SystemMemory::read(root)) {
        sample.totalPhysicalBytes = quint64(machine->totalBytes);
        sample.availablePhysicalBytes = quint64(machine->availableBytes);
    }
    readGpuClients(sample);
    return sample;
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
        for (const ProcFields::Field& field : ProcFields::fields(ProcFields::readSmallFile(folder.filePath(name)))) {
            if (field.name == "drm-client-id")
                clientId = field.value;
            else if (field.name.startsWith("drm-engine-") && !field.name.startsWith("drm-engine-capacity-"))
                client.busyNs += field.value.toLongLong();
            else if (field.name.startsWith("drm-resident-"))
                client.residentBytes += ProcFields::bytes(field);
            else if (field.name.startsWith("drm-memory-"))
                client.memoryBytes += ProcFields::bytes(field);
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
