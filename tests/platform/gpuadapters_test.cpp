// The display adapters as the kernel lays them out under /sys/class/drm, read from a copy of that
// layout: cards with their ids, bus address, driver and own memory; connectors are no adapters.
#include "platform/gpu/gpuadapters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// True only when the whole text was accepted; a missing parent folder makes the open fail.
bool write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// cardN -> devices/<bus address>, whose driver link names the driver, as the kernel links them.
bool addCard(const QDir& root, int index, const QString& bus, const QByteArray& vendor, const QByteArray& device,
             const QString& driver, const QByteArray& vramBytes = {})
{
    const QString deviceFolder = root.filePath(QStringLiteral("devices/") + bus);
    const QString driverFolder = root.filePath(QStringLiteral("drivers/") + driver);
    if (!QDir().mkpath(deviceFolder) || !QDir().mkpath(driverFolder))
        return false;
    const QString card = root.filePath(QStringLiteral("drm/card%1").arg(index));
    // The chain stops at the first failure. Both links are absolute, and the driver link's target
    // ends in the driver's name, which is where a reader can find it.
    bool ok = QDir().mkpath(card) && QFile::link(deviceFolder, card + QStringLiteral("/device"))
        && QFile::link(driverFolder, deviceFolder + QStringLiteral("/driver"))
        && write(deviceFolder + QStringLiteral("/vendor"), vendor + "\n")
        && write(deviceFolder + QStringLiteral("/device"), device + "\n")
        && write(deviceFolder + QStringLiteral("/uevent"), "DRIVER=" + driver.toLatin1() + "\nPCI_SLOT_NAME=" + bus.toLatin1() + "\n");
    // Without vramBytes the file is not made at all, which is how a card without memory of its own
    // is laid out here.
    if (ok && !vramBytes.isEmpty())
        ok = write(deviceFolder + QStringLiteral("/mem_info_vram_total"), vramBytes + "\n");
    return ok;
}

} // namespace

class GpuAdaptersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cardsOfTheKernelLayout()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        // Card 1 is made before card 0, so the order expected below is that of the index and not
        // of creation.
        QVERIFY(addCard(root, 1, QStringLiteral("0000:03:00.0"), "0x1002", "0x73bf", QStringLiteral("amdgpu"), "17163091968"));
        QVERIFY(addCard(root, 0, QStringLiteral("0000:00:02.0"), "0x8086", "0x46a6", QStringLiteral("i915")));
        // This name also starts with "card0", so matching on the prefix alone would count a third
        // adapter.
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("drm/card0-HDMI-A-1"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("drm/renderD128"))));

        const QList<GpuAdapter> adapters = drmGpuAdapters(root.filePath(QStringLiteral("drm")))->list();
        QCOMPARE(adapters.size(), 2);
        QCOMPARE(adapters[0].index, 0);
        // The file holds the text "0x8086" and a newline; the adapter carries the parsed number.
        QCOMPARE(adapters[0].vendorId, 0x8086u);
        QCOMPARE(adapters[0].deviceId, 0x46a6u);
        QCOMPARE(adapters[0].busAddress, QStringLiteral("0000:00:02.0"));
        // The name joins the driver with both ids in hexadecimal, without their 0x prefix.
        QCOMPARE(adapters[0].name, QStringLiteral("i915 (8086:46a6)"));
        QCOMPARE(adapters[0].dedicatedMiB, 0.0); // shares the system's memory
        QCOMPARE(adapters[1].index, 1);
        QCOMPARE(adapters[1].name, QStringLiteral("amdgpu (1002:73bf)"));
        // 17163091968 bytes / 1048576 = 16368 MiB.
        QCOMPARE(adapters[1].dedicatedMiB, 16368.0);
    }

    void missingFacilitySaysWhy()
    {
        const auto none = nullGpuAdapters(QStringLiteral("no display devices"));
        QVERIFY(none->list().isEmpty());
        QCOMPARE(none->unavailableReason(), QStringLiteral("no display devices"));
        // A folder that doesn't exist gives an empty list, and the returned object can still be
        // called.
        QVERIFY(drmGpuAdapters(QStringLiteral("/nonexistent/drm"))->list().isEmpty());
    }
};

QTEST_GUILESS_MAIN(GpuAdaptersTest)
#include "gpuadapters_test.moc"
