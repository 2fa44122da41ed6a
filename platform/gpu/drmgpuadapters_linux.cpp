/*
 * Lists display adapters by reading small text files and links below a sysfs-style folder.
 * systemGpuAdapters picks the null list when the kernel's folder is missing and otherwise hands
 * that folder to drmGpuAdapters, which takes any folder of the same layout. Each list() call scans
 * the folder again and builds an entry per card through adapterOf, with nothing cached. A file
 * that is missing or unreadable turns into an empty text, a zero or a fallback name, so a card
 * with gaps is still listed.
 */
#include "platform/gpu/gpuadapters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const char* const drmFolder = "/sys/class/drm";

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}

// The kernel writes ids as "0x8086".
quint32 readHex(const QString& path)
{
    QString text = readText(path);
    if (text.startsWith(QLatin1String("0x")))
        text = text.mid(2);
    // "0x8086" is parsed as 8086 and gives 32902. An empty or malformed text gives 0, so an id of
    // 0 means that it could not be read.
    return text.toUInt(nullptr, 16);
}

// "PCI_SLOT_NAME=0000:01:00.0" in the device's event record; else the device folder's name.
QString busAddressOf(const QString& device)
{
    const QStringList lines = readText(device + QStringLiteral("/uevent")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("PCI_SLOT_NAME=")))
            return line.mid(14);
    }
    // The path ends in "/device", which is a link in sysfs; only the resolved path ends in the
    // device's own folder name.
    return QFileInfo(device).canonicalFilePath().section(QLatin1Char('/'), -1);
}

GpuAdapter adapterOf(int index, const QString& card)
{
    const QString device = card + QStringLiteral("/device");
    GpuAdapter adapter;
    adapter.index = index;
    adapter.vendorId = readHex(device + QStringLiteral("/vendor"));
    adapter.deviceId = readHex(device + QStringLiteral("/device"));
    adapter.busAddress = busAddressOf(device);
    // The driver link resolves to the driver's folder, whose last part is its name. A device with
    // no driver bound has no such link and yields an empty text.
    const QString driver = QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath().section(QLatin1Char('/'), -1);
    adapter.name = QStringLiteral("%1 (%2:%3)")
                       .arg(driver.isEmpty() ? QStringLiteral("unknown driver") : driver)
                       .arg(adapter.vendorId, 4, 16, QLatin1Char('0'))
                       .arg(adapter.deviceId, 4, 16, QLatin1Char('0'));
    // Only drivers with memory of their own report it (amdgpu); others share system memory.
    adapter.dedicatedMiB = readText(device + QStringLiteral("/mem_info_vram_total")).toDouble() / 1048576.0;
    return adapter;
}

class DrmGpuAdapters : public GpuAdapters
{
public:
    explicit DrmGpuAdapters(QString folder)
        : folder(std::move(folder))
    {
    }

    // One entry per card; the connectors beside them ("card0-HDMI-A-1") are no adapters.
    QList<GpuAdapter> list() const override
    {
        static const QRegularExpression card(QStringLiteral("^card(\\d+)$"));
        QList<GpuAdapter> adapters;
        const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            const QRegularExpressionMatch match = card.match(entry);
            if (match.hasMatch())
                adapters.append(adapterOf(match.captured(1).toInt(), folder + QLatin1Char('/') + entry));
        }
        // The folder listing is in name order, which puts card10 before card2; callers get numeric
        // order.
        std::sort(adapters.begin(), adapters.end(), [](const GpuAdapter& a, const GpuAdapter& b) { return a.index < b.index; });
        return adapters;
    }
    QString unavailableReason() const override { return {}; }

private:
    const QString folder;
};

}

std::unique_ptr<GpuAdapters> systemGpuAdapters()
{
    if (!QFileInfo(QString::fromLatin1(drmFolder)).isDir())
        return nullGpuAdapters(QStringLiteral("No kernel display devices (%1 is missing)").arg(QString::fromLatin1(drmFolder)));
    return drmGpuAdapters(QString::fromLatin1(drmFolder));
}

std::unique_ptr<GpuAdapters> drmGpuAdapters(const QString& folder)
{
    return std::make_unique<DrmGpuAdapters>(folder);
}
