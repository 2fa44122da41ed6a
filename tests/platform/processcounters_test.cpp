// The system's accounts of processes, memory and power as the tester reads them: from fixture
// folders laid out as /proc and /sys, and once live, a child that touches 300 MiB.
#include "platform/system/powersupply.h"
#include "platform/system/processcounters.h"
#include "platform/system/systemmemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1048576;

void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

const QByteArray status = "Name:\tengine\nUmask:\t0022\nVmPeak:\t 9000000 kB\nVmRSS:\t  716800 kB\n"
                          "RssAnon:\t  512000 kB\nRssFile:\t  200000 kB\nRssShmem:\t    4800 kB\nVmSwap:\t   10240 kB\n";
// A command name with spaces and a closing bracket; user time 250 ticks, system time 50.
const QByteArray stat = "4242 (Lumorin) (x y) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 12 0 100 0 0\n";

// Keeps `mib` MiB of its own memory touched until its standard input closes.
int touchAndWait(int mib)
{
    const size_t bytes = size_t(mib) * MiB;
    volatile char* memory = static_cast<char*>(std::malloc(bytes));
    if (!memory)
        return 2;
    for (size_t at = 0; at < bytes; at += 4096)
        memory[at] = char(at >> 12);
    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

}

class ProcessCountersTest : public QObject
{
    Q_OBJECT

private slots:
    void processFromFixture()
    {
        QTemporaryDir root;
        writeFile(root.filePath("4242/status"), status);
        writeFile(root.filePath("4242/stat"), stat);
        const std::optional<ProcessCounters::Sample> sample = ProcessCounters::read(4242, root.path());
        QVERIFY(sample);
        QCOMPARE(sample->workingSetBytes, 716800LL * 1024);
        QCOMPARE(sample->privateBytes, (512000LL + 10240) * 1024);
        QCOMPARE(sample->cpuSeconds, 300.0 / ::sysconf(_SC_CLK_TCK));
    }

    void unreadableProcess_data()
    {
        QTest::addColumn<QByteArray>("statusText");
        QTest::addColumn<QByteArray>("statText");
        QTest::newRow("zombie without memory lines") << QByteArray("Name:\tengine\nState:\tZ (zombie)\n") << stat;
        QTest::newRow("no stat") << status << QByteArray();
        QTest::newRow("stat cut short") << status << QByteArray("4242 (engine) S 1 2 3\n");
        QTest::newRow("value without unit") << QByteArray(status).replace("716800 kB", "716800") << stat;
        QTest::newRow("name only as a prefix") << QByteArray("XVmRSS:\t1 kB\nXRssAnon:\t1 kB\n") << stat;
    }
    void unreadableProcess()
    {
        QFETCH(QByteArray, statusText);
        QFETCH(QByteArray, statText);
        QTemporaryDir root;
        writeFile(root.filePath("7/status"), statusText);
        if (!statText.isEmpty())
            writeFile(root.filePath("7/stat"), statText);
        QVERIFY(!ProcessCounters::read(7, root.path()));
        QVERIFY(!ProcessCounters::read(8, root.path()));
        QVERIFY(!ProcessCounters::read(0, root.path()));
    }

    void systemMemoryFromFixture()
    {
        QTemporaryDir root;
        writeFile(root.filePath("meminfo"), "MemTotal:       16303916 kB\nMemFree:         1000000 kB\nMemAvailable:    9876543 kB\n");
        const std::optional<SystemMemory::Status> memory = SystemMemory::read(root.path());
        QVERIFY(memory);
        QCOMPARE(memory->totalBytes, 16303916LL * 1024);
        QCOMPARE(memory->availableBytes, 9876543LL * 1024);
        writeFile(root.filePath("meminfo"), "MemTotal:       16303916 kB\nMemFree:         1000000 kB\n");
        QVERIFY(!SystemMemory::read(root.path()));
    }

    // Supplies as (name, type, online or status); the answer, or -1 for none.
    void power_data()
    {
        QTest::addColumn<QStringList>("supplies");
        QTest::addColumn<int>("mains");
        QTest::newRow("no supplies: a desktop") << QStringList{} << 1;
        QTest::newRow("adapter online") << QStringList{ "AC|Mains|1", "BAT0|Battery|Discharging" } << 1;
        QTest::newRow("adapter offline") << QStringList{ "AC|Mains|0", "BAT0|Battery|Full" } << 0;
        QTest::newRow("second adapter online") << QStringList{ "AC0|Mains|0", "AC1|Mains|1" } << 1;
        QTest::newRow("battery only, discharging") << QStringList{ "BAT0|Battery|Discharging" } << 0;
        QTest::newRow("battery only, charging") << QStringList{ "BAT0|Battery|Charging" } << 1;
        QTest::newRow("only a mouse battery saying nothing") << QStringList{ "hid-mouse|Battery|Unknown" } << -1;
    }
    void power()
    {
        QFETCH(QStringList, supplies);
        QFETCH(int, mains);
        QTemporaryDir root;
        QDir().mkpath(root.filePath("class/power_supply"));
        for (const QString& supply : supplies) {
            const QStringList fields = supply.split('|');
            const QString folder = root.filePath("class/power_supply/" + fields[0]);
            writeFile(folder + "/type", fields[1].toUtf8() + '\n');
            writeFile(folder + (fields[1] == "Mains" ? "/online" : "/status"), fields[2].toUtf8() + '\n');
        }
        const std::optional<bool> onMains = PowerSupply::onMains(root.path());
        QCOMPARE(onMains ? int(*onMains) : -1, mains);
    }

    void liveChildTouching300MiB()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { "--touch-mib", "300" });
        QVERIFY(child.waitForStarted(10000));
        const qint64 pid = child.processId();
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        const std::optional<ProcessCounters::Sample> sample = ProcessCounters::read(pid);
        QVERIFY(sample);
        QVERIFY2(sample->privateBytes >= 300 * MiB, qPrintable(QString::number(sample->privateBytes / MiB)));
        QVERIFY(sample->workingSetBytes >= sample->privateBytes - 1 * MiB);
        // The system's own reading agrees: ps reports the resident size in KiB.
        QProcess ps;
        ps.start("ps", { "-o", "rss=", "-p", QString::number(pid) });
        QVERIFY(ps.waitForFinished(10000));
        const qint64 psBytes = ps.readAllStandardOutput().trimmed().toLongLong() * 1024;
        QVERIFY2(std::abs(psBytes - sample->workingSetBytes) <= sample->workingSetBytes / 20,
                 qPrintable(QStringLiteral("ps %1 MiB, read %2 MiB").arg(psBytes / MiB).arg(sample->workingSetBytes / MiB)));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!ProcessCounters::read(pid));
    }

    void thisMachineAnswers()
    {
        QVERIFY(SystemMemory::read());
        QVERIFY(ProcessCounters::read(QCoreApplication::applicationPid()));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--touch-mib") == 0)
        return touchAndWait(std::atoi(argv[2]));
    QCoreApplication application(argc, argv);
    ProcessCountersTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "processcounters_test.moc"
