// The GUI thread's heartbeat as a watcher process outside sees it: advancing while the thread
// runs, standing still while it is blocked, gone once the run ends.
#include "app/diagnosticheartbeat.h"
#include "app/playbackdiagnostics.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace {

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A process of its own reads the block 20 ms and 140 ms from now, while the caller's thread
// blocks for 200 ms; the two readings come back through a pipe.
std::pair<quint64, quint64> watchFromAnotherProcess(pid_t watched)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t watcher = fork();
    if (watcher == 0) {
        quint64 readings[2];
        usleep(20000);
        readings[0] = HeartbeatBlock::read(watched);
        usleep(120000);
        readings[1] = HeartbeatBlock::read(watched);
        _exit(::write(channel[1], readings, sizeof readings) == sizeof readings ? 0 : 1);
    }
    QThread::msleep(200);
    quint64 readings[2] = {};
    const bool received = watcher > 0 && ::read(channel[0], readings, sizeof readings) == sizeof readings;
    if (watcher > 0)
        waitpid(watcher, nullptr, 0);
    ::close(channel[0]);
    ::close(channel[1]);
    return received ? std::pair { readings[0], readings[1] } : std::pair<quint64, quint64> {};
}

bool blockExists()
{
    return QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromLatin1(HeartbeatBlock::objectName(getpid())));
}

} // namespace

class DiagnosticHeartbeatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void beatsWhileRunningStopsWhileBlocked()
    {
        qputenv("LUMORIN_STALL_STACK_DIAGNOSTIC", "1");
        PlaybackDiagnostics::begin();
        {
            DiagnosticHeartbeat heartbeat;
            QVERIFY(heartbeat.sharing());
            QVERIFY(HeartbeatBlock::read(getpid()) != 0);
            const quint64 first = HeartbeatBlock::read(getpid());
            QTRY_VERIFY_WITH_TIMEOUT(HeartbeatBlock::read(getpid()) > first, 2000);

            // A watcher process samples the block while the GUI thread sleeps on purpose: the
            // beat stands still.
            runEventsFor(60);
            const auto [atBlock, atEnd] = watchFromAnotherProcess(getpid());
            QVERIFY(atBlock != 0);
            QCOMPARE(atEnd, atBlock);
            QTRY_VERIFY_WITH_TIMEOUT(HeartbeatBlock::read(getpid()) > atEnd, 2000);
            // Group and others get nothing.
            const QFileInfo block(QStringLiteral("/dev/shm") + QString::fromLatin1(HeartbeatBlock::objectName(getpid())));
            QCOMPARE(block.permissions() & 0x0077, QFileDevice::Permissions());
        }
        QVERIFY(!blockExists());
        bool gapRecorded = false;
        for (const QJsonValue& record : PlaybackDiagnostics::finish()) {
            const QJsonObject r = record.toObject();
            if (r.value(QStringLiteral("operation")).toString() == QStringLiteral("gui.heartbeat")
                && r.value(QStringLiteral("durationMs")).toDouble() >= 180)
                gapRecorded = true;
        }
        QVERIFY(gapRecorded);
    }

    void noBlockUnlessAsked()
    {
        qunsetenv("LUMORIN_STALL_STACK_DIAGNOSTIC");
        DiagnosticHeartbeat heartbeat;
        QVERIFY(!heartbeat.sharing());
        QVERIFY(!blockExists());
    }
};

QTEST_GUILESS_MAIN(DiagnosticHeartbeatTest)
#include "diagnosticheartbeat_test.moc"
