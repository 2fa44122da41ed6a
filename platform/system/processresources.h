#pragma once

#include <QString>
#include <QtGlobal>

// What a process uses of the machine, as the system accounts it: processor time and memory as
// ProcessCounters and SystemMemory read them, and in addition the GPU time and memory of its GPU
// clients where the system reports them. Read from a folder laid out like /proc (tests point it
// at fixture files). A figure the system does not give stays 0, each file on its own, so a run
// still reports what could be read; GPU figures say whether they were reported at all.
struct ResourceSample
{
    // Processor time of all threads, user plus system.
    qint64 cpuTimeNs = 0;
    // Memory of the process in physical memory now.
    quint64 workingSetBytes = 0;
    // Memory only this process uses, in physical memory or swapped out: anonymous memory, not
    // the files and libraries it maps.
    quint64 privateBytes = 0;
    quint64 totalPhysicalBytes = 0;
    quint64 availablePhysicalBytes = 0;
    // False where no GPU client of this process reports its usage (a software renderer, a driver
    // without usage statistics); the two figures below are 0 then.
    bool gpuReported = false;
    // Busy time of every GPU engine, summed over the process's GPU clients.
    qint64 gpuBusyNs = 0;
    // GPU memory the process's clients hold resident.
    quint64 gpuResidentBytes = 0;
};

class ProcessResources
{
public:
    // `root` holds "meminfo" and, in the folder named `process` ("self" for this process, or a
    // process id), "stat", "status" and "fdinfo/".
    explicit ProcessResources(QString root = QStringLiteral("/proc"), const QString& process = QStringLiteral("self"));

    ResourceSample sample() const;

private:
    void readGpuClients(ResourceSample& sample) const;

    QString root;
    QString processFolder;
};
