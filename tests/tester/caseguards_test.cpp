// The guards that stop a running case, each at its limit and one unit past it.
#include "tester/caseguards.h"

#include <QTest>

using namespace CaseGuards;

// Feeds each guard plain values and checks the text it returns: an empty string lets the case go
// on, anything else is the reason to stop it. The running time, memory figures and file ages are
// arguments, so the limits can be hit to the byte and millisecond without starting an engine. Each
// slot ending in _data fills the table for the slot of the same name, which runs once per row.
class CaseGuardsTest : public QObject
{
    Q_OBJECT

private slots:
    void privateMemory_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("reason");
        // 6 * 1024 * 1024 * 1024 = 6442450944. Reaching the limit is still allowed; only going
        // past it stops the case.
        QTest::newRow("exactly 6 GiB") << 6442450944LL << QString();
        // One byte vanishes in the rounding, so the text shows 6144 MiB, the limit itself,
        // although the guard compared bytes.
        QTest::newRow("one byte more") << 6442450945LL << "Memory guard: sender private memory 6144 MiB exceeds 6 GiB";
        // Half a MiB rounds up to 7001; cutting off the fraction would print 7000.
        QTest::newRow("7000.5 MiB rounds") << qint64(7000.5 * 1048576) << "Memory guard: sender private memory 7001 MiB exceeds 6 GiB";
    }
    void privateMemory()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, reason);
        // The qualifier is needed because the slot of the same name hides the namespace function
        // inside this class. The heartbeat and overtime slots need it too.
        QCOMPARE(CaseGuards::privateMemory("sender", bytes), reason);
    }

    void reserve_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("limit");
        // A tenth of 17179869184 is 1717986918.4, and the fraction is dropped.
        QTest::newRow("16 GiB: a tenth") << 16LL * 1024 * MiB << 1717986918LL;
        // A tenth would be about 410 MiB here, so the 768 MiB floor takes over.
        QTest::newRow("4 GiB: the floor") << 4LL * 1024 * MiB << 768LL * MiB;
        QTest::newRow("7680 MiB: tenth equals the floor") << 7680LL * MiB << 768LL * MiB;
    }
    void reserve()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, limit);
        QCOMPARE(reserveBytes(total), limit);
        // The available memory comes first, the total second. Having exactly the reserve left is
        // enough, one byte less is not.
        QCOMPARE(systemReserve(limit, total), QString());
        QCOMPARE(systemReserve(limit - 1, total), QString("Memory guard: insufficient system reserve"));
    }

    void heartbeat_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("caseMs");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("report");
        QTest::addColumn<qint64>("ageMs"); // -1: no progress file
        QTest::addColumn<bool>("stalled");
        // Without a progress file the case time decides: 20000 ms is still accepted as start-up.
        QTest::newRow("decode at 20000 ms, no file") << "decode" << 20000LL << true << false << -1LL << false;
        QTest::newRow("decode at 20001 ms, no file") << "decode" << 20001LL << true << false << -1LL << true;
        // At 30000 ms the start-up time is over, so the age of the progress file decides: up to
        // 8000 ms for decode, up to 15000 ms for gui.
        QTest::newRow("decode, progress 8000 ms old") << "decode" << 30000LL << true << false << 8000LL << false;
        QTest::newRow("decode, progress 8001 ms old") << "decode" << 30000LL << true << false << 8001LL << true;
        QTest::newRow("gui, progress 15000 ms old") << "gui" << 30000LL << true << false << 15000LL << false;
        QTest::newRow("gui, progress 15001 ms old") << "gui" << 30000LL << true << false << 15001LL << true;
        // A written report silences the guard, even with no progress file and the start-up time
        // long past.
        QTest::newRow("final report written") << "decode" << 30000LL << true << true << -1LL << false;
        QTest::newRow("sender ended") << "gui" << 30000LL << false << false << -1LL << false;
        QTest::newRow("ndi has no heartbeat") << "ndi" << 90000LL << true << false << -1LL << false;
        QTest::newRow("hardware has no heartbeat") << "hardware" << 90000LL << true << false << -1LL << false;
    }
    void heartbeat()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, caseMs);
        QFETCH(bool, running);
        QFETCH(bool, report);
        QFETCH(qint64, ageMs);
        QFETCH(bool, stalled);
        // The column can't hold an empty optional, so -1 stands in for it. An age of 0 would still
        // count as a real, fresh file.
        const Heartbeat facts{ kind, caseMs, running, report, ageMs < 0 ? std::nullopt : std::optional<qint64>(ageMs) };
        QCOMPARE(CaseGuards::heartbeat(facts), stalled ? QString("GPU/decoder heartbeat stalled (no recent progress)") : QString());
    }

    void overtime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("caseMs");
        QTest::addColumn<bool>("fires");
        // 8 * 1000 + 45000 = 53000, and for four hours 14400 * 1000 + 45000 = 14445000: the
        // allowance is 45 s for the short and the long case alike.
        QTest::newRow("8 s case at 53000 ms") << 8 << 53000LL << false;
        QTest::newRow("8 s case at 53001 ms") << 8 << 53001LL << true;
        QTest::newRow("4 h case at its limit") << 14400 << 14445000LL << false;
        QTest::newRow("4 h case one ms past") << 14400 << 14445001LL << true;
    }
    void overtime()
    {
        QFETCH(int, seconds);
        QFETCH(qint64, caseMs);
        QFETCH(bool, fires);
        QCOMPARE(CaseGuards::overtime(caseMs, seconds), fires ? QString("Timeout") : QString());
    }

    void exits_data()
    {
        QTest::addColumn<bool>("hasReceiver");
        QTest::addColumn<bool>("senderRunning");
        QTest::addColumn<bool>("senderFailed");
        QTest::addColumn<bool>("receiverRunning");
        QTest::addColumn<bool>("receiverFailed");
        QTest::addColumn<QString>("reason");
        const QString receiverReason = "Receiver exited with an error (check NDI runtime / diagnostics)";
        const QString senderReason = "Engine exited with an error";
        QTest::newRow("receiver failed, sender runs") << true << true << false << false << true << receiverReason;
        QTest::newRow("receiver ended cleanly") << true << true << false << false << false << QString();
        QTest::newRow("sender failed, receiver runs") << true << false << true << true << false << senderReason;
        // With both engines gone nothing is left to stop, so the failure gives no reason here.
        QTest::newRow("sender failed, receiver gone too") << true << false << true << false << true << QString();
        QTest::newRow("sender failed, no receiver") << false << false << true << false << false << QString();
    }
    void exits()
    {
        QFETCH(bool, hasReceiver);
        QFETCH(bool, senderRunning);
        QFETCH(bool, senderFailed);
        QFETCH(bool, receiverRunning);
        QFETCH(bool, receiverFailed);
        QFETCH(QString, reason);
        // The parameters are four bools in another order than the columns, so a swapped pair would
        // still compile. In these rows the receiver guard needs a running sender and the sender
        // guard an ended one, so they don't compete.
        QString got = receiverExit(hasReceiver, receiverRunning, receiverFailed, senderRunning);
        if (got.isEmpty())
            got = senderExit(senderRunning, senderFailed, receiverRunning);
        QCOMPARE(got, reason);
    }
};

QTEST_APPLESS_MAIN(CaseGuardsTest)
#include "caseguards_test.moc"
