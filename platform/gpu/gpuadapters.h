#pragma once

#include <QList>
#include <QString>

#include <memory>

// The display adapters the system reports, for the adapter policy and the settings dialog's
// adapter list. Any thread; each call reads the system afresh.
struct GpuAdapter
{
    // The system's own number for the adapter (card N).
    int index = 0;
    QString name;
    // The adapter's bus address, stable while the machine's hardware is unchanged.
    QString busAddress;
    quint32 vendorId = 0;
    quint32 deviceId = 0;
    double dedicatedMiB = 0.0;
};

class GpuAdapters
{
public:
    virtual ~GpuAdapters() = default;
    virtual QList<GpuAdapter> list() const = 0;
    // Why the list is empty when the facility itself is missing; empty otherwise.
    virtual QString unavailableReason() const = 0;
};

// The kernel's display devices (/sys/class/drm) where the system has them, else the null list.
std::unique_ptr<GpuAdapters> systemGpuAdapters();
// The display devices below a folder laid out as the kernel's /sys/class/drm.
std::unique_ptr<GpuAdapters> drmGpuAdapters(const QString& folder);
// No adapters, with the reason given.
std::unique_ptr<GpuAdapters> nullGpuAdapters(const QString& reason);
