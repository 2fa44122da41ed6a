/*
 * Builds the JSON record of the machine from the platform/system readers, Qt's own system queries
 * and the attached screens. read() assembles one object, taking the screens from displays() and
 * the video hardware from controllers(), and stores the caller's output inventory as it was given.
 * No state is kept here between calls. Both public functions ask QGuiApplication for the screens,
 * so the application object has to exist first.
 */
#include "tester/systeminformation.h"

#include "platform/system/batterycharge.h"
#include "platform/system/powersupply.h"
#include "platform/system/processorname.h"
#include "platform/system/systemmemory.h"
#include "platform/system/videocontrollers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <QThread>

#include <cmath>

namespace SystemInformation {

namespace {

constexpr double BytesPerGiB = 1073741824.0;

// One controller as an object, several as an array: the shape readers of older reports know.
QJsonValue controllers(const QString& sysRoot)
{
    QJsonArray list;
    for (const VideoControllers::Controller& controller : VideoControllers::read(sysRoot))
        list.append(QJsonObject{ { QStringLiteral("Name"), controller.name },
                                 { QStringLiteral("DriverVersion"), controller.driverVersion } });
    // Exactly one controller is unwrapped to a bare object; none gives an empty array and two or
    // more give a filled one.
    if (list.size() == 1)
        return list.first();
    return list;
}

}

QJsonArray displays()
{
    QJsonArray list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        // Qt reports the size in device-independent pixels, so it is multiplied by the ratio: 1536
        // wide at 1.25 is stored as 1920. Rounding absorbs fractional products. The x and y values
        // below stay in Qt's unscaled desktop coordinates.
        list.append(QJsonObject{ { QStringLiteral("name"), screen->name() },
                                 { QStringLiteral("primary"), screen == primary },
                                 { QStringLiteral("width"), qint64(std::lround(geometry.width() * ratio)) },
                                 { QStringLiteral("height"), qint64(std::lround(geometry.height() * ratio)) },
                                 { QStringLiteral("x"), geometry.x() },
                                 { QStringLiteral("y"), geometry.y() },
                                 { QStringLiteral("devicePixelRatio"), ratio },
                                 { QStringLiteral("refreshHz"), screen->refreshRate() } });
    }
    return list;
}

QJsonObject read(const QJsonObject& outputInventory, const Roots& roots)
{
    // An unreadable value does not stop the record: unknown memory is stored as 0.0 and an unknown
    // power source as false. 17179869184 bytes become 16.0.
    const std::optional<SystemMemory::Status> memory = SystemMemory::read(roots.proc);
    return QJsonObject{
        { QStringLiteral("acPower"), PowerSupply::onMains(roots.sys).value_or(false) },
        { QStringLiteral("batteryPercent"), BatteryCharge::percent(roots.sys) },
        { QStringLiteral("kernel"), QSysInfo::kernelVersion() },
        { QStringLiteral("cpu"), ProcessorName::read(roots.proc) },
        { QStringLiteral("logicalProcessors"), QThread::idealThreadCount() },
        { QStringLiteral("memoryGiB"), memory ? double(memory->totalBytes) / BytesPerGiB : 0.0 },
        { QStringLiteral("os"), QSysInfo::prettyProductName() },
        { QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture() },
        { QStringLiteral("host"), QSysInfo::machineHostName() },
        { QStringLiteral("qt"), QString::fromLatin1(qVersion()) },
        { QStringLiteral("displays"), displays() },
        { QStringLiteral("outputInventory"), outputInventory },
        { QStringLiteral("displayScope"),
          QStringLiteral("Attached desktop topology; actual tested output path is recorded per case.") },
        { QStringLiteral("gpu"), controllers(roots.sys) },
    };
}

}
