// The machine record read from fixture /proc and /sys trees: processor name, memory, battery,
// power and the video controllers, one as an object and several as an array.
#include "tester/systeminformation.h"

#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates the missing parent folders first, so a fixture file can be written at any depth. A
// failed open records a test failure and returns from this helper only; the calling test runs on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A card with its bus ids and driver link, as the kernel lists it.
void card(const QTemporaryDir& root, const QString& name, const QByteArray& vendor, const QByteArray& device,
          const QString& driver)
{
    // The device folder lies outside the sys tree and is reached only through the links made
    // below.
    const QString devicePath = root.filePath("devices/" + name);
    write(devicePath + "/vendor", vendor + "\n");
    write(devicePath + "/device", device + "\n");
    QDir().mkpath(root.filePath("bus/pci/drivers/" + driver));
    // The link's target ends in the driver's name, the part expected in brackets in a result such
    // as "8086:46a6 (i915)". The writes above have already created the folder that holds this
    // link.
    QVERIFY(QFile::link(root.filePath("bus/pci/drivers/" + driver), devicePath + "/driver"));
    QDir().mkpath(root.filePath("sys/class/drm/" + name));
    QVERIFY(QFile::link(devicePath, root.filePath("sys/class/drm/" + name + "/device")));
}

}

// Each test builds its own temporary proc and sys trees and passes their roots to the reader, so
// the expected values don't depend on the machine running the test.
class SystemInformationTest : public QObject
{
    Q_OBJECT

private slots:
    void machineFromFixtureTrees()
    {
        QTemporaryDir root;
        // The padded name must come back trimmed, and the second processor's name must not replace
        // the first.
        write(root.filePath("proc/cpuinfo"), "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Core(TM) "
                                             "i7-1260P  \nflags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: second\n");
        write(root.filePath("proc/meminfo"), "MemTotal:       16384000 kB\nMemAvailable:    8000000 kB\n");
        write(root.filePath("sys/class/power_supply/BAT0/type"), "Battery\n");
        write(root.filePath("sys/class/power_supply/BAT0/capacity"), "87\n");
        write(root.filePath("sys/class/power_supply/BAT0/status"), "Discharging\n");
        write(root.filePath("sys/class/power_supply/AC/type"), "Mains\n");
        write(root.filePath("sys/class/power_supply/AC/online"), "0\n");
        card(root, "card0", "0x8086", "0x46a6", "i915");
        write(root.filePath("sys/module/i915/version"), "");
        // A connector and a render node stand beside the card without a device link. Neither may
        // count as a controller, or "gpu" would become an array.
        QDir().mkpath(root.filePath("sys/class/drm/card0-HDMI-A-1"));
        QDir().mkpath(root.filePath("sys/class/drm/renderD128"));

        const QJsonObject inventory{ { "ndiRuntime", true } };
        const QJsonObject record = SystemInformation::read(inventory, { root.filePath("proc"), root.filePath("sys") });
        QCOMPARE(record["cpu"].toString(), QString("Intel(R) Core(TM) i7-1260P"));
        // 16384000 kB times 1024 is 16777216000 bytes, which is 15.625 GiB.
        QCOMPARE(record["memoryGiB"].toDouble(), 16384000.0 * 1024 / 1073741824.0);
        QCOMPARE(record["batteryPercent"].toInt(), 87);
        QCOMPARE(record["acPower"].toBool(), false);
        QCOMPARE(record["outputInventory"].toObject(), inventory);
        QVERIFY(record["gpu"].isObject());
        QCOMPARE(record["gpu"].toObject()["Name"].toString(), QString("8086:46a6 (i915)"));
        // These values come from the running machine, so only their presence is checked.
        for (const char* key : { "kernel", "logicalProcessors", "os", "architecture", "host", "qt", "displays", "displayScope" })
            QVERIFY2(record.contains(key), key);
    }

    void severalControllersAsArrayNoBatteryUnknown()
    {
        QTemporaryDir root;
        QDir().mkpath(root.filePath("proc"));
        // card1 is made before card0, yet card0 is expected first in the array: the order must not
        // follow creation.
        card(root, "card1", "0x10de", "0x2684", "nvidia");
        write(root.filePath("sys/module/nvidia/version"), "550.54.14\n");
        card(root, "card0", "0x8086", "0x46a6", "i915");
        const QJsonObject record = SystemInformation::read({}, { root.filePath("proc"), root.filePath("sys") });
        const QJsonArray gpus = record["gpu"].toArray();
        QCOMPARE(gpus.size(), 2);
        QCOMPARE(gpus[0].toObject()["Name"].toString(), QString("8086:46a6 (i915)"));
        QCOMPARE(gpus[1].toObject()["DriverVersion"].toString(), QString("550.54.14"));
        // An absent key would read as 0 here, so -1 proves that the record states the unknown
        // charge explicitly.
        QCOMPARE(record["batteryPercent"].toInt(), -1);
        QCOMPARE(record["cpu"].toString(), QString());
        QCOMPARE(record["memoryGiB"].toDouble(), 0.0);
        // No supply listed at all: a desktop on mains.
        QCOMPARE(record["acPower"].toBool(), true);
    }

    void displaysInDevicePixels()
    {
        const QJsonArray displays = SystemInformation::displays();
        QVERIFY(!displays.isEmpty());
        const QJsonObject first = displays.first().toObject();
        QVERIFY(first["primary"].toBool());
        QVERIFY(first["width"].toInt() > 0 && first["height"].toInt() > 0);
    }
};

// Qt's screen list needs a GUI application object, which the guiless test main would not create.
QTEST_MAIN(SystemInformationTest)
#include "systeminformation_test.moc"
