// The pictures a long show frees go back to the system. A child process plays passes as the
// show's players do: each pass starts decoding threads that fill a pool of pictures, keep a small
// record each (as the show's status and log records stay), free their pictures and end. The
// system's account of the child's own memory, read from outside, is compared before and after
// the passes: once the freed pages are given back, the pools' pictures have left.
#include "platform/system/heappolicy.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Passes = 8;
constexpr int DecodingThreads = 4;
constexpr int PoolPictures = 4;
constexpr qint64 MiB = 1048576;

// Runs the passes once a line comes on standard input, then says "done" and waits for its end.
int playPasses(bool giveBack, std::size_t pictureBytes)
{
    std::vector<void*> records;
    std::mutex recordsMutex;
    std::string line;
    std::cout << "ready" << std::endl;
    std::getline(std::cin, line);
    for (int pass = 0; pass < Passes; ++pass) {
        std::vector<std::thread> threads;
        for (int t = 0; t < DecodingThreads; ++t) {
            threads.emplace_back([&, pass] {
                std::vector<char*> pool;
                for (int i = 0; i < PoolPictures; ++i) {
                    // Sizes differ a little from pass to pass, as a sought stream's padding does.
                    const std::size_t bytes = pictureBytes + std::size_t(pass % 3) * 4096;
                    char* picture = static_cast<char*>(std::malloc(bytes));
                    std::memset(picture, pass + 1, bytes);
                    pool.push_back(picture);
                    const std::lock_guard<std::mutex> lock(recordsMutex);
                    records.push_back(std::malloc(200));
                }
                for (char* picture : pool)
                    std::free(picture);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    if (giveBack)
        HeapPolicy::giveFreedPagesBack();
    std::cout << "done" << std::endl;
    std::getline(std::cin, line);
    for (void* record : records)
        std::free(record);
    return 0;
}

// The child's anonymous memory as the kernel walks it page by page. The per-process counters
// in /proc/<pid>/status are kept per processor and may lag by megabytes on a busy machine.
std::optional<qint64> anonymousBytes(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return std::nullopt;
}

// The child's next line, once it has come whole; empty when none came in time.
QByteArray nextLine(QProcess& child, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return child.readLine();
}

} // namespace

class HeapPolicyTest : public QObject
{
    Q_OBJECT

    // How much the child's own memory grew over its passes, in bytes.
    static qint64 growthOverPasses(bool giveBack, qint64 pictureBytes)
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--passes"), giveBack ? QStringLiteral("1") : QStringLiteral("0"), QString::number(pictureBytes) });
        if (nextLine(child, 30000) != "ready\n")
            return -1;
        const std::optional<qint64> before = anonymousBytes(child.processId());
        child.write("\n");
        if (nextLine(child, 120000) != "done\n")
            return -1;
        const std::optional<qint64> after = anonymousBytes(child.processId());
        child.write("\n");
        child.closeWriteChannel();
        if (!child.waitForFinished(30000) || child.exitCode() != 0 || !before || !after)
            return -1;
        return *after - *before;
    }

private slots:
    void freedPicturesLeaveTheProcess_data()
    {
        QTest::addColumn<qint64>("pictureBytes");
        QTest::newRow("1080p 4:2:0") << qint64(1920 * 1080 * 3 / 2);
        QTest::newRow("1080p RGBA") << qint64(1920 * 1080 * 4);
    }

    void freedPicturesLeaveTheProcess()
    {
        QFETCH(qint64, pictureBytes);
        // What may stay once given back is the free end of each decoding thread's arena, which
        // the allocator keeps up to twice the largest picture freed, and the records.
        const qint64 mayStay = DecodingThreads * 2 * pictureBytes + MiB;
        // The fixture shows the fault where the allocator has it: without giving pages back
        // more than that stays.
        const qint64 kept = growthOverPasses(false, pictureBytes);
        QVERIFY(kept >= 0);
        if (kept <= mayStay)
            QSKIP(qPrintable(QStringLiteral("this allocator gives freed pictures back by itself (%1 MiB kept)").arg(kept / double(MiB))));
        const qint64 grown = growthOverPasses(true, pictureBytes);
        QVERIFY(grown >= 0);
        QVERIFY2(grown <= mayStay,
                 qPrintable(QStringLiteral("grew %1 MiB once given back, %2 MiB kept without").arg(grown / double(MiB)).arg(kept / double(MiB))));
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--passes") == 0)
        return playPasses(std::atoi(argv[2]) == 1, std::size_t(std::atoll(argv[3])));
    QCoreApplication application(argc, argv);
    HeapPolicyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "heappolicy_test.moc"
