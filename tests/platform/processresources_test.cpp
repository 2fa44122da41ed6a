// The media benchmark's figures of a process: processor time and memory as the system's process
// reader gives them (its own traps are tested with the reader), each file on its own, and in
// addition the GPU clients, read from fixture files laid out like /proc: units on sizes, an
// engine capacity that is no busy time, and a client seen through several descriptors.
#include "platform/system/processresources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

using Files = QList<QPair<QString, QByteArray>>;

bool writeFiles(const QString& root, const Files& files)
{
    for (const auto& [name, content] : files) {
        const QString path = root + QLatin1Char('/') + name;
        if (!QDir().mkpath(path.section(QLatin1Char('/'), 0, -2)))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

qint64 ticksNs(qint64 ticks)
{
    return ticks * (1000000000 / ::sysconf(_SC_CLK_TCK));
}

// utime 1234 and stime 766 ticks: the 14th and 15th fields.
const QByteArray statTail = " S 1 2 3 4 5 6 7 8 9 10 1234 766 11 12 20 0 9 0 100 2000000 500\n";
const QByteArray status = "Name:\tTrevaskLumorin\nVmRSS:\t  204800 kB\nRssAnon:\t  102400 kB\nRssFile:\t   90000 kB\n"
                          "VmSwap:\t    2048 kB\n";
const QByteArray meminfo = "MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    8192000 kB\n";

} // namespace

Q_DECLARE_METATYPE(Files)

class ProcessResourcesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sample_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<qint64>("cpuTimeNs");
        QTest::addColumn<quint64>("workingSet");
        QTest::addColumn<quint64>("privateBytes");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("available");
        QTest::addColumn<bool>("gpuReported");
        QTest::addColumn<qint64>("gpuBusyNs");
        QTest::addColumn<quint64>("gpuResident");
        const quint64 k = 1024;

        QTest::newRow("plain process, no GPU client")
            << Files { { "self/stat", "4242 (TrevaskLumorin)" + statTail }, { "self/status", status }, { "meminfo", meminfo },
                       { "self/fdinfo/0", "pos:\t0\nflags:\t02\nmnt_id:\t25\n" } }
            << ticksNs(2000) << 204800 * k << (102400 + 2048) * k << 16384000 * k << 8192000 * k << false << qint64(0)
            << quint64(0);
        // A process whose status cannot be read still gives its processor time.
        QTest::newRow("only stat readable")
            << Files { { "self/stat", "4242 (TrevaskLumorin)" + statTail } } << ticksNs(2000) << quint64(0) << quint64(0)
            << quint64(0) << quint64(0) << false << qint64(0) << quint64(0);
        QTest::newRow("nothing readable") << Files {} << qint64(0) << quint64(0) << quint64(0) << quint64(0) << quint64(0)
                                          << false << qint64(0) << quint64(0);
        // Descriptors 5 and 6 are the same client (a duplicated descriptor): counted once. The
        // other client reports only the older total memory, in MiB, and an engine capacity that
        // is no busy time.
        QTest::newRow("GPU clients")
            << Files { { "self/fdinfo/5", "drm-driver:\ti915\ndrm-client-id:\t7\ndrm-engine-render:\t3000000 ns\n"
                                          "drm-engine-video:\t1000000 ns\ndrm-resident-system0:\t2048 KiB\n"
                                          "drm-total-system0:\t8192 KiB\n" },
                       { "self/fdinfo/6", "drm-driver:\ti915\ndrm-client-id:\t7\ndrm-engine-render:\t3000000 ns\n"
                                          "drm-engine-video:\t1000000 ns\ndrm-resident-system0:\t2048 KiB\n" },
                       { "self/fdinfo/9", "drm-driver:\tamdgpu\ndrm-client-id:\t12\ndrm-engine-gfx:\t500 ns\n"
                                          "drm-engine-capacity-gfx:\t2\ndrm-memory-vram:\t3 MiB\n" } }
            << qint64(0) << quint64(0) << quint64(0) << quint64(0) << quint64(0) << true << qint64(4000500)
            << (2048 * k + 3 * k * k);
    }

    void sample()
    {
        QFETCH(Files, files);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(writeFiles(root.path(), files));
        const ResourceSample sample = ProcessResources(root.path()).sample();
        QTEST(sample.cpuTimeNs, "cpuTimeNs");
        QTEST(sample.workingSetBytes, "workingSet");
        QTEST(sample.privateBytes, "privateBytes");
        QTEST(sample.totalPhysicalBytes, "total");
        QTEST(sample.availablePhysicalBytes, "available");
        QTEST(sample.gpuReported, "gpuReported");
        QTEST(sample.gpuBusyNs, "gpuBusyNs");
        QTEST(sample.gpuResidentBytes, "gpuResident");
    }

    // The live process: it has run, holds memory, and the machine has some left.
    void ownProcess()
    {
        volatile double sink = 0;
        for (int i = 0; i < 20000000; ++i)
            sink = sink + i;
        const ResourceSample sample = ProcessResources().sample();
        QVERIFY(sample.cpuTimeNs > 0);
        QVERIFY(sample.workingSetBytes > 0);
        QVERIFY(sample.privateBytes > 0);
        QVERIFY(sample.totalPhysicalBytes >= sample.availablePhysicalBytes);
        QVERIFY(sample.availablePhysicalBytes > 0);
    }
};

QTEST_GUILESS_MAIN(ProcessResourcesTest)
#include "processresources_test.moc"
