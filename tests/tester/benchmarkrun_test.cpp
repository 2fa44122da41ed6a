// The run driver against a stand-in engine (this test program started in an engine role): what
// reaches the engine (argument entries and environment, unchanged and uncleaned of nothing it
// should lose), the receiver before the sender, one folder per case, a hung engine killed at its
// time-out with everything it started, a memory guard that halts the run, engines that cannot
// start, and no engine left behind when the tester itself is ended with SIGTERM.
#include "tester/benchmarkrun.h"
#include "tester/engineenvironment.h"

#include "platform/process/quitsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

// The data tables below have a TestCase column, which QTest can store only for a type known to the
// meta-object system. The macro belongs at global scope, so it stays outside the unnamed
// namespace.
Q_DECLARE_METATYPE(TestCase)

namespace {

// An upper bound and not a delay: a wait returns as soon as its condition holds, so the full
// minute is spent only when something has gone wrong.
constexpr int DeadlineMs = 60000;
// main picks the role of the process by which of these variables is set. The value of EngineRole
// is also the folder the engine writes its record to, while TesterRole only has to be present.
const char* const EngineRole = "LUMORIN_TEST_ENGINE_LOG";
const char* const TesterRole = "LUMORIN_TEST_TESTER_RUN";

// --- The stand-in engine ---------------------------------------------------------------------

// What the engine was started with, written where the test can read it; then it behaves as the
// environment says for its role: "exit N", "hang" (ignores SIGTERM) or "hang-with-child" (also
// starts a child of its own that ignores SIGTERM and records its id).
int engineMain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    // The first argument alone decides the role, and with it which of the two behaviour variables
    // is read.
    const bool receiver = arguments.value(0) == QStringLiteral("--ndi-receive-test");
    const QString role = receiver ? QStringLiteral("receiver") : QStringLiteral("sender");
    const QString behaviour = qEnvironmentVariable(receiver ? "TEST_RECEIVER" : "TEST_SENDER", QStringLiteral("exit 0"));
    // Set before the fork, so the child inherits it, and before the record is written, so a test
    // that has seen the record knows that SIGTERM no longer ends this process. It holds for the
    // engines that exit by themselves too.
    std::signal(SIGTERM, SIG_IGN);
    qint64 childPid = 0;
    if (behaviour == QStringLiteral("hang-with-child")) {
        // The child stays in its loop and so never reaches the code that writes the record.
        // Nothing here moves it out of its parent's process group, which is what lets a kill of
        // the whole group reach it.
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;)
                ::pause();
        }
        childPid = child;
    }
    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    // The size is taken here because the temporary folder is gone once the case has ended. A size
    // of -1 keeps a missing fixture apart from an empty one.
    const QString fixture = QDir(system.value("LUMORIN_STACK_REPORT_DIR")).filePath("generated-gui-audio.wav");
    const QJsonObject record{ { "arguments", QJsonArray::fromStringList(arguments) },
                              { "environment", environment },
                              { "pid", qint64(::getpid()) },
                              { "child", childPid },
                              { "fixtureBytes", QFileInfo::exists(fixture) ? QFileInfo(fixture).size() : -1 } };
    const QString logFolder = system.value(EngineRole);
    // Seen whole or not at all: the test looks for these files while the engine writes them, and
    // on a busy machine would otherwise read one that is still empty.
    QSaveFile log(QDir(logFolder).filePath(QStringLiteral("%1-%2.json").arg(role).arg(::getpid())));
    // Commit gives the file its final name, which joins the role and the process id; records and
    // InflatingProbe both search by that pattern. Status 90 marks a record that could not be
    // written.
    if (!log.open(QIODevice::WriteOnly) || log.write(QJsonDocument(record).toJson()) < 0 || !log.commit())
        return 90;
    // The tests look for this line in the case's diagnostics, with the role in front to tell the
    // two engines apart. Standard error is not buffered, so the line is out before a hanging
    // engine stops.
    std::fprintf(stderr, "%s LumorinD3D bridge line\n", qPrintable(role));
    // For example, "exit 3" leaves "3" after the first five characters and ends with status 3.
    if (behaviour.startsWith(QStringLiteral("exit ")))
        return behaviour.mid(5).toInt();
    // Every behaviour that does not begin with "exit " ends up here, so a misspelt one hangs too.
    // With SIGTERM ignored it takes another signal, such as SIGKILL, to end the process.
    for (;;)
        ::pause();
}

// --- Helpers ---------------------------------------------------------------------------------

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    // The process name stands in parentheses and may hold spaces and parentheses itself, so the
    // state letter is found from the last one: in "42 (a) b) S" that is at index 8, and the state
    // S is at index 10.
    const QByteArray text = stat.readAll();
    // A zombie no longer runs; only its parent's wait is missing.
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// Handles events while it waits, which is what lets a run in this same thread go on: its timers
// and process signals arrive here. The condition is tested before the clock, so one that already
// holds returns at once, and the short sleep keeps the loop from using a whole core.
bool waitUntil(const std::function<bool()>& condition, int ms = DeadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// QDir::Time puts the newest first and Reversed turns that round, so the oldest record leads. File
// times can lie close together; where several cases ran, match a record to its case with senderOf
// and not by position.
QList<QJsonObject> records(const QString& folder, const QString& role)
{
    QList<QJsonObject> result;
    for (const QFileInfo& file : QDir(folder).entryInfoList({ role + "-*.json" }, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile json(file.filePath());
        if (json.open(QIODevice::ReadOnly))
            result << QJsonDocument::fromJson(json.readAll()).object();
    }
    return result;
}

// Sets the fields most tests need; presentationClock, loopRangeMs and output keep their defaults,
// and a test that needs them sets them afterwards.
TestCase makeCase(const QString& name, const QString& kind, const QStringList& args, bool receiver, bool audio, int seconds = 5)
{
    TestCase testCase;
    testCase.name = name;
    testCase.kind = kind;
    testCase.args = args;
    testCase.receiver = receiver;
    testCase.audio = audio;
    testCase.seconds = seconds;
    return testCase;
}

// Counters of the machine, with an engine's private memory raised when asked once it has written
// its record: a guard that fired before that would kill an engine the test never saw.
class InflatingProbe : public MachineProbe
{
public:
    // Zero leaves the real counters as they are, so every test can use the same probe; cleanup
    // puts it back to zero.
    qint64 extraPrivateBytes = 0;
    // Has to be set together with the extra bytes, since the records of the running test are
    // looked for here.
    QString logFolder;
    // Starts from the real sample and raises only one that exists, so a process without counters
    // is still reported as having none.
    std::optional<ProcessCounters::Sample> process(qint64 pid) override
    {
        std::optional<ProcessCounters::Sample> sample = MachineProbe::process(pid);
        if (sample && recorded(pid))
            sample->privateBytes += extraPrivateBytes;
        return sample;
    }

private:
    // The caller knows just the process id, so both role names are tried. An engine's record
    // appears under its final name when it is complete, so from then on the test can read it as
    // well.
    bool recorded(qint64 pid) const
    {
        const QDir folder(logFolder);
        return folder.exists(QStringLiteral("sender-%1.json").arg(pid)) || folder.exists(QStringLiteral("receiver-%1.json").arg(pid));
    }
};

// --- The tester role of the SIGTERM test -----------------------------------------------------

// Runs one case whose engines hang, until SIGTERM ends the event loop; the run goes out of scope
// as the tester's window does.
int testerMain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Installed before any engine is started, so a SIGTERM sent once the engines are up makes
    // exec() return. Ended by the signal's default action instead, the process would skip the
    // destructors of the locals below.
    QuitSignals::install();
    // Its engines are engines, not testers again.
    qunsetenv(TesterRole);
    // The order of these three matters: locals are destroyed in reverse, so the run goes first,
    // while the probe it was given and the report folder still exist.
    MachineProbe probe;
    QTemporaryDir reports;
    BenchmarkRun run(probe);
    BenchmarkRun::Settings settings{ QCoreApplication::applicationFilePath(), reports.path(), 5, false };
    // The 600 planned seconds keep the case running far past the test's one-minute waits, so it is
    // the signal and not a time-out that ends the engines. Status 91 means the run did not begin.
    if (!run.begin({ makeCase("hang", "ndi", { "--output-test" }, true, false, 600) }, settings))
        return 91;
    return application.exec();
}

}

// Each test that starts engines takes the same path: init prepares the environment, the test adds
// the behaviour it wants, startRun launches this program again as the engine, and the test then
// compares the case ends with the records the engines left in the logs folder. The command-line
// and plan tests call the static functions alone and start nothing.
class BenchmarkRunTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row. Fresh folders keep the records of one test out of
    // the counts of the next.
    void init()
    {
        logs.emplace();
        reports.emplace();
        system = QProcessEnvironment::systemEnvironment();
        system.insert(EngineRole, logs->path());
        // Stale values are planted on purpose: whatReachesTheEngines passes only if the run
        // removes or replaces each of them.
        for (const QString& name : EngineEnvironment::tuningVariables())
            system.insert(name, "left over");
        system.insert("LUMORIN_BENCHMARK_MEASUREMENT_EVENT", "Local\\Stale");
    }

    void plannedRunText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // Minutes are rounded up: 3661 s is 61 minutes and 1 second, so 62 minutes, shown as 1 h 2
        // min. An exact 3600 s gains nothing, and 59 s becomes one minute and not zero.
        QTest::newRow("3661 s") << 3661 << "2 cases · final plan: 1 h 2 min + startup.";
        QTest::newRow("3600 s") << 3600 << "2 cases · final plan: 1 h 0 min + startup.";
        QTest::newRow("59 s") << 59 << "2 cases · final plan: 0 h 1 min + startup.";
    }
    void plannedRunText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(BenchmarkRun::planText(2, seconds), text);
        const QList<TestCase> cases{ makeCase("a", "ndi", {}, true, true, 10), makeCase("b", "decode", {}, false, false, 0) };
        // Grouped by case: 10 + 6 for the first and 8 + 1 for the second, 25 in all. The second
        // case has no seconds of its own, so the 8 passed in takes their place.
        QCOMPARE(BenchmarkRun::plannedSeconds(cases, 8), 10 + 6 + 8 + 1);
    }

    void receiverCommandLines_data()
    {
        QTest::addColumn<TestCase>("testCase");
        QTest::addColumn<QStringList>("tail"); // after "--source" and the name
        QTest::addColumn<QString>("seconds");
        // With a media file among the arguments the receiver is told to expect audio packets; the
        // next row has no media and expects audio itself.
        QTest::newRow("ndi with audio and media")
            << makeCase("n", "ndi", { "--output-test", "--media", "/m/a.mp4" }, true, true, 30) << QStringList{ "--expect-audio-packets" } << "30";
        QTest::newRow("ndi with audio, signal only") << makeCase("n", "ndi", { "--output-test" }, true, true, 0) << QStringList{ "--expect-audio" } << "8";
        // The duration is capped: 99999 s becomes 14400 s.
        QTest::newRow("ndi without audio") << makeCase("n", "ndi", { "--output-test" }, true, false, 99999) << QStringList{} << "14400";
        // A GUI case takes its time from its own --seconds argument and not from the seconds
        // field, which is 5 here. A missing argument gives 1, and so does "12s" in the next row,
        // which is not cut down to 12.
        QTest::newRow("gui without --seconds") << makeCase("g", "gui", { "--gui-output-self-test" }, true, true) << QStringList{ "--expect-audio", "--expect-channels", "8" } << "1";
        QTest::newRow("gui seconds not a number") << makeCase("g", "gui", { "--seconds", "12s" }, true, false) << QStringList{ "--expect-channels", "8" } << "1";
        TestCase six = makeCase("g", "gui", { "--x", "--seconds", "42", "--seconds", "7" }, true, false);
        // Replaces the 8 channels that the GUI rows above expect when the output names no number.
        six.output.insert("audioChannels", 6);
        QTest::newRow("gui, first --seconds, six channels") << six << QStringList{ "--expect-channels", "6" } << "42";
    }
    void receiverCommandLines()
    {
        QFETCH(TestCase, testCase);
        QFETCH(QStringList, tail);
        QFETCH(QString, seconds);
        const QStringList expected = QStringList{ "--ndi-receive-test", "--seconds", seconds, "--output-report", "/t/receive.json",
                                                  "--source", "S" } + tail;
        QCOMPARE(BenchmarkRun::receiverArguments(testCase, 8, "/t", "S"), expected);
    }

    void senderCommandLines_data()
    {
        QTest::addColumn<TestCase>("testCase");
        QTest::addColumn<QStringList>("added");
        // A decode case writes its report through a different option than the other kinds and,
        // having no receiver, gets no source name.
        QTest::newRow("decode") << makeCase("d", "decode", { "--benchmark-media" }, false, true)
                                << QStringList{ "--benchmark-report", "/t/send.json", "--embedded-audio" };
        QTest::newRow("ndi without audio") << makeCase("n", "ndi", { "--output-test" }, true, false)
                                           << QStringList{ "--output-report", "/t/send.json", "--source-name", "S" };
        // The option is already among the case's own arguments and must not be added a second
        // time.
        QTest::newRow("audio already asked for") << makeCase("h", "hardware", { "--embedded-audio" }, false, true)
                                                 << QStringList{ "--output-report", "/t/send.json" };
        QTest::newRow("gui") << makeCase("g", "gui", { "--gui-output-self-test" }, true, true)
                             << QStringList{ "--audio-media", "/t/tone.wav", "--output-report", "/t/send.json",
                                             "--source-name", "S", "--embedded-audio" };
    }
    void senderCommandLines()
    {
        QFETCH(TestCase, testCase);
        QFETCH(QStringList, added);
        // The case's arguments come first and unchanged; what the run adds follows them, in this
        // order.
        QCOMPARE(BenchmarkRun::senderArguments(testCase, "/t", "/t/tone.wav", "S"), testCase.args + added);
    }

    // Names with every character a shell would read reach the engine as single entries; the
    // environment loses the tuning variables and gets the case's own.
    void whatReachesTheEngines()
    {
        // A shell would split, expand or drop several of these entries, the empty last one
        // included. Had one run the command in the fifth name, a file called pwned would appear,
        // and the working folder is checked for it below.
        const QStringList odd{ "--media", "/m/with space.mp4", "/m/quote\"and'single.mp4", "/m/semi;colon.mp4",
                               "/m/$(touch pwned).mp4", "-leading-dash.mp4", "`back`", "" };
        TestCase ndi = makeCase("ndi", "ndi", QStringList{ "--output-test" } + odd, true, true);
        ndi.presentationClock = "wall-clock";
        TestCase gui = makeCase("gui", "gui", { "--gui-output-self-test", "--seconds", "3" }, true, true);
        gui.loopRangeMs = 1500;
        const TestCase guiAlone = makeCase("gui alone", "gui", { "--gui-output-self-test" }, false, false);
        // Four cases give four senders but three receivers, as the GUI case on its own has none.
        // The same NDI case runs twice, so arguments alone could not tell its records apart.
        const QList<BenchmarkRun::CaseEnd> ends = run({ ndi, gui, guiAlone, ndi }, true);
        QCOMPARE(ends.size(), 4);
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));

        const QList<QJsonObject> senders = records(logs->path(), "sender");
        const QList<QJsonObject> receivers = records(logs->path(), "receiver");
        QCOMPARE(senders.size(), 4);
        QCOMPARE(receivers.size(), 3);
        for (int i = 0; i < 4; ++i) {
            const QJsonObject sender = senderOf(ends[i], senders);
            // The case handed over with its end holds the completed command line, with the report
            // path and source name the run added, and not just the arguments given to run.
            QCOMPARE(sender.value("arguments").toVariant().toStringList(), ends[i].testCase.args);
            const QJsonObject environment = sender.value("environment").toObject();
            for (const QString& name : EngineEnvironment::tuningVariables()) {
                // These four may be present because the run sets them itself; the checks below
                // compare their values, so a planted "left over" would still be caught. All other
                // tuning variables must be gone.
                const bool perCase = QStringList{ "LUMORIN_PRESENTATION_CLOCK", "LUMORIN_FRAME_TRACE", "LUMORIN_D3D_TRACE",
                                                  "QT_FORCE_STDERR_LOGGING" }.contains(name);
                QVERIFY2(perCase || !environment.contains(name), qPrintable(name));
            }
            QCOMPARE(environment.value("LUMORIN_FRAME_TRACE").toString(), QString("1"));
            QCOMPARE(environment.value("LUMORIN_D3D_TRACE").toString(), QString("1"));
            QCOMPARE(environment.value("QT_FORCE_STDERR_LOGGING").toString(), QString("1"));
            QCOMPARE(environment.value("LUMORIN_STACK_REPORT_DIR").toString(), ends[i].tempFolder);
            // A variable that is not set reads as an empty string, so this also covers the cases
            // without a clock of their own.
            QCOMPARE(environment.value("LUMORIN_PRESENTATION_CLOCK").toString(), ends[i].testCase.presentationClock);
            // Only the GUI case with a receiver shares a measurement event; no case keeps an old one.
            QCOMPARE(environment.contains("LUMORIN_BENCHMARK_MEASUREMENT_EVENT"), i == 1);
        }
        // Skips the leading --output-test and compares exactly the odd entries, before anything
        // the run appended.
        QCOMPARE(senderOf(ends[0], senders).value("arguments").toVariant().toStringList().mid(1, odd.size()), odd);
        // The fixture grows with the loop range: 768 bytes for each of the 1500 ms and 68 bytes
        // more, 1,152,068 in all.
        QCOMPARE(senderOf(ends[1], senders).value("fixtureBytes").toInteger(), 768LL * 1500 + 68);

        const QJsonObject guiSender = senderOf(ends[1], senders);
        const QString event = guiSender.value("environment").toObject().value("LUMORIN_BENCHMARK_MEASUREMENT_EVENT").toString();
        const QStringList guiArgs = guiSender.value("arguments").toVariant().toStringList();
        // If the option were missing, indexOf would give -1 and this would read the first
        // argument; the check of the name's beginning below would then fail.
        const QString source = guiArgs.value(guiArgs.indexOf("--source-name") + 1);
        QVERIFY(event.startsWith("Local\\LumorinBench-"));
        QVERIFY(source.startsWith("Trevask Lumorin Benchmark "));
        // The offsets 19 and 26 are the lengths of the two prefixes checked above, so what is
        // compared is the part made for this run: the event and the source name must not share it.
        QVERIFY(event.mid(19) != source.mid(26));
        // The receivers of the NDI cases listen for other names and are passed over. Without this
        // flag the test would pass even if no receiver had been given the GUI sender's name.
        bool receiverHeardThatName = false;
        for (const QJsonObject& receiver : receivers) {
            const QStringList args = receiver.value("arguments").toVariant().toStringList();
            if (args.value(args.indexOf("--source") + 1) == source) {
                receiverHeardThatName = true;
                // The 3 comes from the GUI case's own --seconds argument; the case's seconds field
                // still says 5.
                QCOMPARE(args.mid(1, 2), QStringList({ "--seconds", "3" }));
                QCOMPARE(receiver.value("environment").toObject().value("LUMORIN_BENCHMARK_MEASUREMENT_EVENT").toString(), event);
            }
        }
        QVERIFY(receiverHeardThatName);
    }

    // Each case: a numbered folder with its resource log, the engines' standard error in the
    // case's end, the temporary folder gone after it, and no engine left.
    void eachCaseLeavesItsFolderAndNoEngine()
    {
        const QList<BenchmarkRun::CaseEnd> ends = run({ makeCase("one", "ndi", { "--output-test" }, true, false),
                                                        makeCase("two", "decode", { "--benchmark-media" }, false, false) });
        QCOMPARE(ends.size(), 2);
        for (const BenchmarkRun::CaseEnd& end : ends) {
            QCOMPARE(end.abortReason, QString());
            // Folders are counted from one and padded to three digits: index 0 gives "001".
            QCOMPARE(QFileInfo(end.caseFolder).fileName(), QStringLiteral("%1").arg(end.index + 1, 3, 10, QChar('0')));
            QCOMPARE(QFileInfo(end.caseFolder).path(), lastRunFolder);
            QFile log(QDir(end.caseFolder).filePath("resources.jsonl"));
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QByteArray first = log.readLine();
            QVERIFY2(QJsonDocument::fromJson(first).object().contains("elapsedMs"), first.constData());
            // startRun has checked that this folder was still there while the end was being
            // reported, so it is removed between that signal and the end of the run.
            QVERIFY(!QFileInfo::exists(end.tempFolder));
            QVERIFY(end.diagnostics.startsWith("Bounded D3D bridge evidence:\n"));
            QVERIFY(end.diagnostics.contains("sender LumorinD3D bridge line\n"));
            // The decode case has no receiver, so a receiver line in its diagnostics would have
            // come from the case before it.
            QCOMPARE(end.diagnostics.contains("receiver LumorinD3D"), end.testCase.receiver);
        }
        for (const QJsonObject& record : records(logs->path(), "sender") + records(logs->path(), "receiver"))
            QVERIFY(!alive(record.value("pid").toInteger()));
        QVERIFY(lastRunFolder.section('/', -1).startsWith("Lumorin-"));
    }

    void receiverStartsBeforeTheSender()
    {
        const QList<BenchmarkRun::CaseEnd> ends = run({ makeCase("one", "ndi", { "--output-test" }, true, false) });
        QCOMPARE(ends.size(), 1);
        // The ids are the engines' own, taken from their records. The files' times would not do:
        // they show when each engine got round to writing and not when it was started.
        const qint64 receiverPid = records(logs->path(), "receiver").value(0).value("pid").toInteger();
        const qint64 senderPid = records(logs->path(), "sender").value(0).value("pid").toInteger();
        // Process ids are handed out in order of creation (a wrap-around of the id space aside).
        QVERIFY2(receiverPid < senderPid || receiverPid - senderPid > 100000,
                 qPrintable(QStringLiteral("receiver %1, sender %2").arg(receiverPid).arg(senderPid)));
    }

    // The engine ignores SIGTERM and has a child of its own: at the time-out both are gone.
    void hungEngineIsKilledAtItsTimeoutWithItsGroup()
    {
        system.insert("TEST_SENDER", "hang-with-child");
        system.insert("TEST_RECEIVER", "hang-with-child");
        qint64 nowMs = 0;
        // Ignores the time it is offered and returns the test's own number, so for the run time
        // stands still until the test moves it.
        clock = [&nowMs](qint64) { return nowMs; };
        QList<BenchmarkRun::CaseEnd> ends;
        startRun({ makeCase("hang", "ndi", { "--output-test" }, true, false, 8) }, ends);
        // Time moves on only after both engines have written their records; by then their children
        // exist too, and the ids to look for are known.
        QVERIFY(waitUntil([&] { return records(logs->path(), "sender").size() == 1 && records(logs->path(), "receiver").size() == 1; }));
        // Events are handled for 600 ms of real time, which gives the run the chance to look at
        // its clock and, wrongly, end the case.
        QTest::qWait(600);
        QCOMPARE(ends.size(), 0);
        // At the limit nothing happens; one ms past it the case ends.
        nowMs = 53000;
        QTest::qWait(600);
        QCOMPARE(ends.size(), 0);
        // The case was planned for 8 s, and its limit is 53 s; the two values on either side of it
        // fix the comparison as "greater than".
        nowMs = 53001;
        QVERIFY(waitUntil([&] { return !runner->active(); }));
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].abortReason, QString("Timeout"));
        // An engine's child is not a child of this program and can be looked up only by the
        // recorded id. Killing the engine alone would leave it running, as it ignores SIGTERM too.
        for (const QJsonObject& record : records(logs->path(), "sender") + records(logs->path(), "receiver")) {
            QVERIFY(waitUntil([&] { return !alive(record.value("pid").toInteger()); }, 10000));
            QVERIFY(waitUntil([&] { return !alive(record.value("child").toInteger()); }, 10000));
        }
    }

    void memoryGuardHaltsTheRun()
    {
        system.insert("TEST_SENDER", "hang");
        // One byte more than 6 GiB, added to what the engine really uses. The sender hangs, so it
        // cannot finish before the guard sees the raised figure.
        probe.extraPrivateBytes = 6442450945LL;
        probe.logFolder = logs->path();
        QList<BenchmarkRun::CaseEnd> ends;
        startRun({ makeCase("a", "decode", { "--benchmark-media" }, false, false),
                   makeCase("b", "decode", { "--benchmark-media" }, false, false) }, ends);
        QVERIFY(waitUntil([&] { return !runner->active(); }));
        // Two cases were given and one has ended: the halt drops the rest of the plan, and the
        // single sender record below confirms that the second engine was never started.
        QCOMPARE(ends.size(), 1);
        QVERIFY(ends[0].abortReason.startsWith("Memory guard: sender private memory"));
        QCOMPARE(runner->stopReason(), ends[0].abortReason);
        QVERIFY(runner->stopRequested());
        QCOMPARE(records(logs->path(), "sender").size(), 1);
        // Killed with the halt; the kernel may take a moment to end it on a busy machine.
        const qint64 sender = records(logs->path(), "sender").value(0).value("pid").toInteger();
        QVERIFY(waitUntil([&] { return !alive(sender); }, 10000));
    }

    void enginesThatCannotStart()
    {
        // The log folder is new for each test and holds no such file, so every start fails.
        enginePath = QDir(logs->path()).filePath("no such engine");
        const QList<BenchmarkRun::CaseEnd> ends = run({ makeCase("a", "ndi", { "--output-test" }, true, false),
                                                        makeCase("b", "decode", { "--benchmark-media" }, false, false) });
        // A failed start ends its case but not the run, unlike the memory guard: the second case
        // is still tried and reports its own end.
        QCOMPARE(ends.size(), 2);
        // Both engines of the first case fail; whichever says so last names the case.
        QVERIFY(ends[0].abortReason.endsWith(" failed to start"));
        // A decode case has a single engine, so here the text is known exactly.
        QCOMPARE(ends[1].abortReason, QString("Engine failed to start"));
    }

    void guiCaseWithoutItsFixtureStartsNoEngine()
    {
        TestCase gui = makeCase("gui", "gui", { "--gui-output-self-test" }, false, false);
        // At 768 bytes per millisecond this would take 6,144,000,000 bytes, and the size field of
        // a WAV file has 32 bits and ends at 4,294,967,295.
        gui.loopRangeMs = 8000000; // more than a WAV file can count
        const QList<BenchmarkRun::CaseEnd> ends = run({ gui });
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].abortReason, QString("Could not create GUI audio fixture"));
        QVERIFY(!ends[0].senderStarted);
        // The empty folder backs up the flag above: no sender got far enough to write a record.
        QCOMPARE(records(logs->path(), "sender").size(), 0);
    }

    void noEngineOutlivesATesterEndedWithSigterm()
    {
        QProcessEnvironment environment = system;
        // The engine role is set in this environment as well; main looks for the tester role
        // first, so the new process becomes a tester.
        environment.insert(TesterRole, "1");
        environment.insert("TEST_SENDER", "hang-with-child");
        environment.insert("TEST_RECEIVER", "hang-with-child");
        QProcess tester;
        tester.setProcessEnvironment(environment);
        tester.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(tester.waitForStarted(10000));
        QVERIFY(waitUntil([&] { return records(logs->path(), "sender").size() == 1 && records(logs->path(), "receiver").size() == 1; }));
        // The ids are read before the signal is sent, and all four processes are checked to be
        // running, so finding them gone later means that they were ended and not that they never
        // ran.
        const QList<QJsonObject> engines = records(logs->path(), "sender") + records(logs->path(), "receiver");
        for (const QJsonObject& record : engines)
            QVERIFY(alive(record.value("pid").toInteger()) && alive(record.value("child").toInteger()));
        ::kill(pid_t(tester.processId()), SIGTERM);
        QVERIFY(tester.waitForFinished(DeadlineMs));
        // A process ended by the signal itself would count as crashed; a normal exit shows that
        // the event loop was left and the run was destroyed in order.
        QCOMPARE(tester.exitStatus(), QProcess::NormalExit);
        for (const QJsonObject& record : engines) {
            QVERIFY(waitUntil([&] { return !alive(record.value("pid").toInteger()); }, 10000));
            QVERIFY(waitUntil([&] { return !alive(record.value("child").toInteger()); }, 10000));
        }
    }

    // Runs after a failed test too. The run goes first, while the probe and the folders it uses
    // still exist; the rest returns to its defaults, so that the next test has real counters, this
    // program as its engine and the run's own clock.
    void cleanup()
    {
        runner.reset();
        probe.extraPrivateBytes = 0;
        enginePath.clear();
        clock = nullptr;
    }

private:
    // The temporary folder belongs to one case, which makes it the key between a case's end and
    // its engine's record. Only the two paths are compared, so it works after the folder has been
    // deleted. No match gives an empty object, and the caller's comparisons then fail.
    QJsonObject senderOf(const BenchmarkRun::CaseEnd& end, const QList<QJsonObject>& senders) const
    {
        for (const QJsonObject& sender : senders) {
            if (sender.value("environment").toObject().value("LUMORIN_STACK_REPORT_DIR").toString() == end.tempFolder)
                return sender;
        }
        return {};
    }

    // Returns while the run is still going; the caller waits for it. The environment, the clock
    // and the connection are all in place before begin, so the first case already has them and an
    // early end is not missed. The list is held by reference and has to outlive the run's signals.
    void startRun(const QList<TestCase>& cases, QList<BenchmarkRun::CaseEnd>& ends, bool traceFrames = false)
    {
        runner = std::make_unique<BenchmarkRun>(probe);
        runner->setEnvironment(system);
        if (clock)
            runner->setClock(clock);
        connect(runner.get(), &BenchmarkRun::caseEnded, this, [&ends](const BenchmarkRun::CaseEnd& end) {
            ends << end;
            // The engines' reports are still there while the case's end is handled.
            QVERIFY(QFileInfo(end.tempFolder).isDir());
        });
        const QString engine = enginePath.isEmpty() ? QCoreApplication::applicationFilePath() : enginePath;
        // The 8 is the time used for cases with no seconds of their own. If this check fails, only
        // startRun returns, and the test notices by the missing case ends.
        QVERIFY(runner->begin(cases, { engine, reports->path(), 8, traceFrames }));
        lastRunFolder = runner->reportFolder();
    }

    // On a time-out it warns and returns the ends seen so far, so each caller checks their number
    // before using them.
    QList<BenchmarkRun::CaseEnd> run(const QList<TestCase>& cases, bool traceFrames = false)
    {
        QList<BenchmarkRun::CaseEnd> ends;
        startRun(cases, ends, traceFrames);
        if (!waitUntil([&] { return !runner->active(); }))
            qWarning("the run did not finish");
        return ends;
    }

    // Optional, so that init can replace the folder: emplace deletes the old one and creates a new
    // one.
    std::optional<QTemporaryDir> logs;
    std::optional<QTemporaryDir> reports;
    QProcessEnvironment system;
    InflatingProbe probe;
    // Declared after the probe it refers to, so it is destroyed before it.
    std::unique_ptr<BenchmarkRun> runner;
    // Left empty, the run keeps the clock it has by itself.
    std::function<qint64(qint64)> clock;
    QString enginePath;
    QString lastRunFolder;
};

int main(int argc, char** argv)
{
    // The tester has to be checked first, because its environment holds both variables; the other
    // way round it would act as an engine and start no run. It removes its own variable before
    // starting engines, so those reach the second check.
    if (qEnvironmentVariableIsSet(TesterRole))
        return testerMain(argc, argv);
    if (qEnvironmentVariableIsSet(EngineRole))
        return engineMain(argc, argv);
    // With neither variable set, this is the ordinary start that runs the tests. The roles are
    // settled before this point, which is why the file has its own main and not one of QTest's
    // macros.
    QCoreApplication application(argc, argv);
    BenchmarkRunTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "benchmarkrun_test.moc"
