// The system's accounts of processes, memory and power as the tester and the media benchmark read
// them: from fixture folders laid out as /proc and /sys (the traps: a program name with spaces and
// parentheses, swapped-out memory, a zombie, lines cut short or without their unit), and once
// live, a child that touches 300 MiB.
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

// Creates the parent folders and replaces earlier content, so a test can write the same file
// twice. QVERIFY returns from this helper only: a failed open marks the test as failed while the
// caller runs on.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The resident parts add up: 512000 + 200000 + 4800 = 716800 kB. Private memory is expected as
// RssAnon plus VmSwap, 522240 kB, without the file and shared parts.
const QByteArray status = "Name:\tengine\nUmask:\t0022\nVmPeak:\t 9000000 kB\nVmRSS:\t  716800 kB\n"
                          "RssAnon:\t  512000 kB\nRssFile:\t  200000 kB\nRssShmem:\t    4800 kB\nVmSwap:\t   10240 kB\n";
// A command name with spaces and a closing bracket; user time 250 ticks, system time 50.
const QByteArray stat = "4242 (Lumorin) (x y) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 12 0 100 0 0\n";

// At 100 ticks a second one tick is 10,000,000 ns, so 300 ticks are 3 s. The tick rate is asked of
// the system because the reader's result depends on it too.
qint64 ticksNs(qint64 ticks)
{
    return ticks * (1000000000 / ::sysconf(_SC_CLK_TCK));
}

// Keeps `mib` MiB of its own memory touched until its standard input closes.
int touchAndWait(int mib)
{
    const size_t bytes = size_t(mib) * MiB;
    // volatile keeps the compiler from dropping writes that nothing reads back.
    volatile char* memory = static_cast<char*>(std::malloc(bytes));
    if (!memory)
        return 2;
    // Allocating only reserves addresses; a write into each 4096-byte page makes the kernel back
    // it with real memory. For 300 MiB that is 76,800 writes.
    for (size_t at = 0; at < bytes; at += 4096)
        memory[at] = char(at >> 12);
    std::printf("ready\n");
    // Standard output is a pipe here and would hold the line back, leaving the parent waiting
    // until its timeout.
    std::fflush(stdout);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

}

// The fixture tests build a small tree in a temporary folder and pass its root to the readers. An
// empty optional is turned into -1, so that "no answer" can stand in the data tables beside real
// values.
class ProcessCountersTest : public QObject
{
    Q_OBJECT

private slots:
    // What each file of a process folder gives: processor time from "stat", memory from
    // "status"; -1 where the file gives nothing. The sample of both needs both.
    void processFolder_data()
    {
        QTest::addColumn<QByteArray>("statusText");
        QTest::addColumn<QByteArray>("statText");
        QTest::addColumn<qint64>("cpuTimeNs");
        QTest::addColumn<qint64>("privateBytes");
        QTest::addColumn<qint64>("workingSetBytes");
        const qint64 k = 1024;
        // 250 user and 50 system ticks make the 300; private memory comes to 522240 * 1024 =
        // 534,773,760 bytes.
        QTest::newRow("both files, swapped-out memory counts as private")
            << status << stat << ticksNs(300) << (512000 + 10240) * k << 716800 * k;
        // utime 1234 and stime 766: the 14th and 15th fields, counted after the last ")".
        QTest::newRow("name with parentheses and a number after them")
            << status << QByteArray("4242 (a) (b c) 9 9) S 1 2 3 4 5 6 7 8 9 10 1234 766 11 12 20 0 9 0 100 2000000 500\n")
            << ticksNs(2000) << (512000 + 10240) * k << 716800 * k;
        // A missing VmSwap line counts as zero swap and does not spoil the reading.
        QTest::newRow("without swap") << QByteArray("VmRSS:\t2048 kB\nRssAnon:\t1024 kB\n") << stat << ticksNs(300) << 1024 * k
                                      << 2048 * k;
        // Processor time is still there but memory is not, so the combined sample must be empty.
        QTest::newRow("zombie without memory lines")
            << QByteArray("Name:\tengine\nState:\tZ (zombie)\n") << stat << ticksNs(300) << -1LL << -1LL;
        QTest::newRow("no stat") << status << QByteArray() << -1LL << (512000 + 10240) * k << 716800 * k;
        // The line ends before the 14th field: that has to give no time at all, not a time of
        // zero.
        QTest::newRow("stat cut short") << status << QByteArray("4242 (engine) S 1 2 3\n") << -1LL << (512000 + 10240) * k
                                        << 716800 * k;
        // One unusable line voids the whole memory reading: private bytes are -1 too, though
        // RssAnon is intact.
        QTest::newRow("value without unit") << QByteArray(status).replace("716800 kB", "716800") << stat << ticksNs(300) << -1LL
                                            << -1LL;
        // A key has to match from the start of its line; finding VmRSS inside XVmRSS is not
        // enough.
        QTest::newRow("name only as a prefix") << QByteArray("XVmRSS:\t1 kB\nXRssAnon:\t1 kB\n") << stat << ticksNs(300)
                                               << -1LL << -1LL;
        QTest::newRow("nothing readable") << QByteArray() << QByteArray() << -1LL << -1LL << -1LL;
    }
    void processFolder()
    {
        QFETCH(QByteArray, statusText);
        QFETCH(QByteArray, statText);
        QFETCH(qint64, cpuTimeNs);
        QFETCH(qint64, privateBytes);
        QFETCH(qint64, workingSetBytes);
        QTemporaryDir root;
        QDir().mkpath(root.filePath("7"));
        // An empty column leaves the file out altogether, so these rows test a missing file and
        // not an empty one. The folder itself exists either way.
        if (!statusText.isEmpty())
            writeFile(root.filePath("7/status"), statusText);
        if (!statText.isEmpty())
            writeFile(root.filePath("7/stat"), statText);
        const QString folder = ProcessCounters::processFolder(root.path(), "7");
        QCOMPARE(ProcessCounters::cpuTimeNs(folder).value_or(-1), cpuTimeNs);
        const std::optional<ProcessCounters::Memory> memory = ProcessCounters::memory(folder);
        QCOMPARE(memory ? memory->privateBytes : -1, privateBytes);
        QCOMPARE(memory ? memory->workingSetBytes : -1, workingSetBytes);

        const std::optional<ProcessCounters::Sample> sample = ProcessCounters::read(7, root.path());
        QCOMPARE(bool(sample), cpuTimeNs >= 0 && privateBytes >= 0);
        if (sample) {
            QCOMPARE(sample->cpuTimeNs, cpuTimeNs);
            QCOMPARE(sample->privateBytes, privateBytes);
            QCOMPARE(sample->workingSetBytes, workingSetBytes);
        }
        // Process 8 has no folder in the fixture, and 0 is refused as a process id.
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
        // Without MemAvailable there is no reading; MemFree must not stand in for it.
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
        // An adapter that is present decides alone: offline means no mains, even with a full
        // battery.
        QTest::newRow("adapter offline") << QStringList{ "AC|Mains|0", "BAT0|Battery|Full" } << 0;
        QTest::newRow("second adapter online") << QStringList{ "AC0|Mains|0", "AC1|Mains|1" } << 1;
        // With no adapter listed, the battery's status answers instead: discharging means no
        // mains, charging means mains.
        QTest::newRow("battery only, discharging") << QStringList{ "BAT0|Battery|Discharging" } << 0;
        QTest::newRow("battery only, charging") << QStringList{ "BAT0|Battery|Charging" } << 1;
        QTest::newRow("only a mouse battery saying nothing") << QStringList{ "hid-mouse|Battery|Unknown" } << -1;
    }
    void power()
    {
        QFETCH(QStringList, supplies);
        QFETCH(int, mains);
        QTemporaryDir root;
        // Made even for the row without supplies, which therefore reads an empty folder, not a
        // missing one.
        QDir().mkpath(root.filePath("class/power_supply"));
        for (const QString& supply : supplies) {
            const QStringList fields = supply.split('|');
            const QString folder = root.filePath("class/power_supply/" + fields[0]);
            writeFile(folder + "/type", fields[1].toUtf8() + '\n');
            // The third field goes to the file that suits the type: "online" for an adapter,
            // "status" for a battery.
            writeFile(folder + (fields[1] == "Mains" ? "/online" : "/status"), fields[2].toUtf8() + '\n');
        }
        const std::optional<bool> onMains = PowerSupply::onMains(root.path());
        QCOMPARE(onMains ? int(*onMains) : -1, mains);
    }

    void liveChildTouching300MiB()
    {
        QProcess child;
        // Starts this same program again; main() sees the switch and runs touchAndWait() instead
        // of the tests.
        child.start(QCoreApplication::applicationFilePath(), { "--touch-mib", "300" });
        QVERIFY(child.waitForStarted(10000));
        const qint64 pid = child.processId();
        // The child reports only after its last page is touched; a sample taken earlier could find
        // less than 300 MiB.
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        const std::optional<ProcessCounters::Sample> sample = ProcessCounters::read(pid);
        QVERIFY(sample);
        QVERIFY2(sample->privateBytes >= 300 * MiB, qPrintable(QString::number(sample->privateBytes / MiB)));
        // Swapped-out memory counts as private but not as working set, so this holds only while
        // next to nothing of the child is swapped out.
        QVERIFY(sample->workingSetBytes >= sample->privateBytes - 1 * MiB);
        // The system's own reading agrees: ps reports the resident size in KiB.
        QProcess ps;
        // The empty title after "rss=" suppresses the header, leaving a bare number to parse.
        ps.start("ps", { "-o", "rss=", "-p", QString::number(pid) });
        QVERIFY(ps.waitForFinished(10000));
        const qint64 psBytes = ps.readAllStandardOutput().trimmed().toLongLong() * 1024;
        // The two readings are taken at different moments, so they may differ by a twentieth,
        // about 15 MiB at 300 MiB.
        QVERIFY2(std::abs(psBytes - sample->workingSetBytes) <= sample->workingSetBytes / 20,
                 qPrintable(QStringLiteral("ps %1 MiB, read %2 MiB").arg(psBytes / MiB).arg(sample->workingSetBytes / MiB)));
        // Closing the child's input ends its read loop, and it returns 0.
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        // QProcess has collected the finished child by now, so not even a zombie's folder is left
        // to read.
        QVERIFY(!ProcessCounters::read(pid));
    }
};

int main(int argc, char** argv)
{
    // Handled before Qt and the test runner see the arguments, so the child runs no tests.
    if (argc == 3 && std::strcmp(argv[1], "--touch-mib") == 0)
        return touchAndWait(std::atoi(argv[2]));
    QCoreApplication application(argc, argv);
    ProcessCountersTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "processcounters_test.moc"
