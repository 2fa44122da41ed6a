// The GUI thread's heartbeat as a watcher outside sees it: advancing while the thread runs,
// standing still while it is blocked, gone once the run ends.
#include "app/diagnosticheartbeat.h"
#include "app/playbackdiagnostics.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <thread>

#include <unistd.h>

namespace {

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

            // A watcher samples the block while the GUI thread sleeps: the beat stands still.
            runEventsFor(60);
            quint64 atBlock = 0;
            quint64 atEnd = 0;
            std::thread watcher([&] {
                QThread::msleep(20);
                atBlock = HeartbeatBlock::read(getpid());
                QThread::msleep(120);
                atEnd = HeartbeatBlock::read(getpid());
            });
            QThread::msleep(200);
            watcher.join();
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
