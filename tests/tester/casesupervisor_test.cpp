// Case supervision step by step, with the machine and the case time given by the test: the
// resource samples and their log lines, the order in which guard reasons win, when the engines
// are killed and that a case completes exactly once.
#include "tester/casesupervisor.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 MiB = 1048576;
// Processor time is counted in nanoseconds: 4000 * Ms must come out as 4.0 seconds in
// peaksAndProcessorTime.
constexpr qint64 Ms = 1000000;

// Stands in for the machine. The tests change its fields between steps and expect the next step to
// see the change, so the supervisor has to read through this object and not from a copy made at
// construction.
class FakeProbe : public SupervisionProbe
{
public:
    QHash<qint64, ProcessCounters::Sample> processes;
    // The total comes first, then what is available. With 16384 MiB the reserve is a tenth, about
    // 1638 MiB, so 8000 MiB keeps that guard quiet.
    std::optional<SystemMemory::Status> memory = SystemMemory::Status{ 16384 * MiB, 8000 * MiB };
    std::optional<bool> mains = true;
    QHash<QString, qint64> fileAges;

    std::optional<ProcessCounters::Sample> process(qint64 pid) override
    {
        // value() alone would return a default sample for an unknown process, which would pass for
        // a real reading. An empty optional says that it can't be read.
        if (!processes.contains(pid))
            return std::nullopt;
        return processes.value(pid);
    }
    std::optional<SystemMemory::Status> systemMemory() override { return memory; }
    std::optional<bool> onMains() override { return mains; }
    std::optional<qint64> fileAgeMs(const QString& path) override
    {
        // Looked up by bare file name, because the temporary folder has another path in each run.
        if (!fileAges.contains(QFileInfo(path).fileName()))
            return std::nullopt;
        return fileAges.value(QFileInfo(path).fileName());
    }
};

// The fields are running, process id and failed. The ids 101 and 202 are the keys that init() puts
// into the probe.
const CaseSupervisor::Engine senderRuns{ true, 101, false };
const CaseSupervisor::Engine receiverRuns{ true, 202, false };
const CaseSupervisor::Engine gone{ false, 0, false };
const CaseSupervisor::Engine failedEngine{ false, 0, true };

}

// Drives one supervisor through chosen case times and engine states, and reads back its step
// results, samples, usage figures and abort reason. A test sets up the probe, calls begin() with a
// case and the log, then step() with rising times; begin() also starts the next case on the same
// supervisor. The probe, the folders and the log are shared members that init() prepares before
// each test and each data row, so a test changes only what it is about.
class CaseSupervisorTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        probe = FakeProbe{};
        // Private bytes, working set and processor time, in that order; the expected log line
        // shows the first two as 500 and 700.
        probe.processes.insert(101, { 500 * MiB, 700 * MiB, 1500 * Ms });
        probe.processes.insert(202, { 100 * MiB, 150 * MiB, 250 * Ms });
        // Replacing the folder deletes the one before with its files, so a send.json left by an
        // earlier test can't silence the heartbeat guard.
        temp.emplace();
        caseFolder.emplace();
        log.setData({});
        log.open(QIODevice::WriteOnly);
    }

    void samplesEveryFiveSecondsFromTheFirstTick()
    {
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        QList<qint64> sampledAt;
        // The next sample is due 5000 ms after the last one taken, not on a fixed grid. The late
        // tick at 10250 moves the next one to 15250; on a grid of 5000 ms, 15249 would already
        // have sampled.
        for (qint64 ms : { 0LL, 250LL, 4999LL, 5000LL, 9999LL, 10250LL, 15249LL, 15250LL }) {
            if (supervisor.step(ms, senderRuns, receiverRuns).sampled)
                sampledAt << ms;
        }
        QCOMPARE(sampledAt, QList<qint64>({ 0, 5000, 10250, 15250 }));
        const QList<QByteArray> lines = log.data().split('\n');
        // Four samples, each ended by a newline, split into four lines and an empty rest.
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines.last().isEmpty());
        // Compared byte for byte: the object is written compactly, with its keys in alphabetical
        // order.
        QCOMPARE(lines[0], QByteArray("{\"acPower\":true,\"availableSystemMiB\":8000,\"elapsedMs\":0,"
                                      "\"receiverPrivateMiB\":100,\"receiverWorkingSetMiB\":150,"
                                      "\"senderPrivateMiB\":500,\"senderWorkingSetMiB\":700}"));
        QCOMPARE(QJsonDocument::fromJson(lines[3]).object(), supervisor.samples().at(3).toObject());
    }

    void unreadableFiguresAreLeftOut()
    {
        // The three figures are treated differently: the mains state and the receiver's memory
        // lose their keys, while the available memory keeps its key and reads as 0.
        probe.memory.reset();
        probe.mains.reset();
        probe.processes.remove(202);
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        supervisor.step(0, senderRuns, receiverRuns);
        const QJsonObject sample = supervisor.samples().at(0).toObject();
        QCOMPARE(sample.keys(), QStringList({ "availableSystemMiB", "elapsedMs", "senderPrivateMiB", "senderWorkingSetMiB" }));
        QCOMPARE(sample.value("availableSystemMiB").toDouble(), 0.0);
        // The minimum stays at its starting value of 1e12, because an unreadable figure must not
        // count as a low one.
        QCOMPARE(supervisor.minimumAvailableSystemMiB(), 1e12);
        // A real reading of 0 would trip the reserve guard; an unreadable one must not end the
        // case.
        QCOMPARE(supervisor.abortReason(), QString());
    }

    void peaksAndProcessorTime()
    {
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        supervisor.step(0, senderRuns, receiverRuns);
        probe.processes[101] = { 900 * MiB, 600 * MiB, 3000 * Ms };
        probe.memory->availableBytes = 6000 * MiB;
        // 250 and 500 ms are too early for a second sample, so the peaks checked below have to be
        // gathered at each step, not only when a sample is logged.
        supervisor.step(250, senderRuns, receiverRuns);
        probe.processes[101] = { 800 * MiB, 650 * MiB, 4000 * Ms };
        probe.memory->availableBytes = 7000 * MiB;
        supervisor.step(500, senderRuns, receiverRuns);
        // The two peaks are kept apart: 900 MiB private comes from the second step, 700 MiB
        // working set from the first.
        QCOMPARE(supervisor.senderUsage().peakPrivateMiB, 900.0);
        QCOMPARE(supervisor.senderUsage().peakWorkingSetMiB, 700.0);
        // The counter is already a running total, so the last reading counts; adding up 1.5, 3 and
        // 4 would give 8.5.
        QCOMPARE(supervisor.senderUsage().cpuSeconds, 4.0);
        QCOMPARE(supervisor.receiverUsage().cpuSeconds, 0.25);
        QCOMPARE(supervisor.minimumAvailableSystemMiB(), 6000.0);
    }

    // Every guard tripped in the same step: the first in the order wins, and no later step
    // changes it.
    void firstReasonWins_data()
    {
        QTest::addColumn<int>("skip"); // how many of the earlier guards are kept quiet
        QTest::addColumn<QString>("reason");
        QTest::newRow("sender private memory") << 0 << "Memory guard: sender private memory 6144 MiB exceeds 6 GiB";
        QTest::newRow("receiver private memory") << 1 << "Memory guard: receiver private memory 6144 MiB exceeds 6 GiB";
        QTest::newRow("system reserve") << 2 << "Memory guard: insufficient system reserve";
        QTest::newRow("heartbeat") << 3 << "GPU/decoder heartbeat stalled (no recent progress)";
        QTest::newRow("overtime") << 4 << "Timeout";
    }
    void firstReasonWins()
    {
        QFETCH(int, skip);
        QFETCH(QString, reason);
        const qint64 past = 6442450945LL;
        // A guard trips while skip is below its place in the order. With skip = 2 both private
        // figures are 0 and the reserve is the first guard left to fire.
        probe.processes[101].privateBytes = skip < 1 ? past : 0;
        probe.processes[202].privateBytes = skip < 2 ? past : 0;
        // 1000 MiB lies below the reserve of about 1638 MiB, 8000 MiB well above it.
        probe.memory->availableBytes = skip < 3 ? 1000 * MiB : 8000 * MiB;
        probe.fileAges.insert("send.json.progress", skip < 4 ? 8001 : 10);
        CaseSupervisor supervisor(probe);
        CaseSupervisor::Case facts = ndiCase();
        // An ndi case has no heartbeat guard, so the kind has to change for that row.
        facts.kind = "decode";
        facts.seconds = 8;
        supervisor.begin(facts, &log);
        // 8 s plus the 45 s allowance is 53000 ms, so at 53001 ms overtime trips in each row and
        // is the reason left once the other four are quiet.
        const CaseSupervisor::Step step = supervisor.step(53001, senderRuns, receiverRuns);
        QCOMPARE(supervisor.abortReason(), reason);
        QVERIFY(step.killEngines);
        // The engines are still reported as running, so the step asks for the kill but does not
        // yet count the case as complete.
        QVERIFY(!step.complete);
        // The sender's memory guard stands first in the order, yet tripping it one step later must
        // not replace the stored reason.
        probe.processes[101].privateBytes = past;
        supervisor.step(53251, senderRuns, receiverRuns);
        QCOMPARE(supervisor.abortReason(), reason);
    }

    void exitGuardsComeBeforeTheReserve()
    {
        // This would trip the reserve guard by itself, so the receiver's reason can only appear if
        // the exit guards are asked first.
        probe.memory->availableBytes = 10 * MiB;
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        supervisor.step(1000, senderRuns, failedEngine);
        QCOMPARE(supervisor.abortReason(), QString("Receiver exited with an error (check NDI runtime / diagnostics)"));
    }

    void heartbeatLooksAtTheCaseFiles()
    {
        CaseSupervisor::Case facts = ndiCase();
        facts.kind = "gui";
        CaseSupervisor supervisor(probe);
        supervisor.begin(facts, &log);
        probe.fileAges.insert("send.json.progress", 15001);
        // Nothing is written to it: an empty send.json in the case's temporary folder is enough to
        // count as the final report.
        QFile report(QDir(temp->path()).filePath("send.json"));
        QVERIFY(report.open(QIODevice::WriteOnly));
        supervisor.step(30000, senderRuns, receiverRuns);
        QCOMPARE(supervisor.abortReason(), QString());
        // With the report gone the same stale progress file stops the case, so its existence is
        // looked up anew at each step.
        report.remove();
        supervisor.step(30250, senderRuns, receiverRuns);
        QCOMPARE(supervisor.abortReason(), QString("GPU/decoder heartbeat stalled (no recent progress)"));
    }

    void completesOnceWhenBothEnginesAreGone()
    {
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        // One engine still running keeps the case open, even though the other has ended.
        QVERIFY(!supervisor.step(0, senderRuns, gone).complete);
        const CaseSupervisor::Step last = supervisor.step(300, gone, gone);
        QVERIFY(last.complete);
        QVERIFY(!last.killEngines);
        QVERIFY(!supervisor.step(600, gone, gone).complete);
        // By 6000 ms a sample would be due again, but a completed case takes no more.
        QVERIFY(!supervisor.step(6000, gone, gone).sampled);
        // A failed engine whose partner had ended already sets no exit reason.
        supervisor.begin(ndiCase(), &log);
        supervisor.step(0, failedEngine, failedEngine);
        QCOMPARE(supervisor.abortReason(), QString());
    }

    void startFailureReplacesAnEarlierReason()
    {
        probe.memory->availableBytes = 10 * MiB;
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        supervisor.step(0, senderRuns, receiverRuns);
        // Guards keep the first reason, but a start failure overrides the reserve reason set one
        // step before. The following step must not bring the old one back, and begin() clears it
        // for the next case.
        supervisor.startFailed("Engine failed to start");
        supervisor.step(250, gone, gone);
        QCOMPARE(supervisor.abortReason(), QString("Engine failed to start"));
        supervisor.begin(ndiCase(), &log);
        QCOMPARE(supervisor.abortReason(), QString());
    }

    void progressFileIsCopiedAtEachSample()
    {
        CaseSupervisor supervisor(probe);
        supervisor.begin(ndiCase(), &log);
        const QString progress = QDir(temp->path()).filePath("send.json.progress");
        const QString copy = QDir(caseFolder->path()).filePath("send.json.progress");
        supervisor.step(0, senderRuns, receiverRuns);
        QVERIFY(!QFile::exists(copy));
        // The second round finds a copy already in place, and QFile::copy refuses to overwrite, so
        // the old copy has to give way to the new text.
        for (const QByteArray text : { QByteArray("{\"first\":1}"), QByteArray("{\"second\":2}") }) {
            QFile file(progress);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
            file.close();
            // The number of samples gives the next due time: one sample leads to 5000 ms, two lead
            // to 10000 ms.
            supervisor.step(supervisor.samples().size() * 5000, senderRuns, receiverRuns);
            QFile copied(copy);
            QVERIFY(copied.open(QIODevice::ReadOnly));
            QCOMPARE(copied.readAll(), text);
        }
    }

private:
    // The kind "ndi" has no heartbeat guard, so tests about other things need no progress file.
    // The first folder is where send.json and its progress file are looked for, the second
    // receives the copy.
    CaseSupervisor::Case ndiCase() const { return { "ndi", true, 8, temp->path(), caseFolder->path() }; }

    FakeProbe probe;
    std::optional<QTemporaryDir> temp;
    std::optional<QTemporaryDir> caseFolder;
    QBuffer log;
};

QTEST_APPLESS_MAIN(CaseSupervisorTest)
#include "casesupervisor_test.moc"
