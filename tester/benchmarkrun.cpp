/*
 * Runs test cases one at a time, each with a sender engine and, where the case asks for it, a
 * receiver beside it. begin() sets up the run and calls next(), which prepares the folders and
 * starts the engines. Timer ticks and engine exits then lead to check(), which asks the supervisor
 * what to do and calls complete() when the case is over. complete() reports the case and queues
 * next(), and finish() closes the run once the list ends or stopping is set. The flags running,
 * caseCompleted and stopping guard these steps against signals that come late.
 */
#include "tester/benchmarkrun.h"

#include "tester/benchmarkevent.h"
#include "tester/benchmarkfixtures.h"
#include "tester/engineenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

namespace {

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

int limitedSeconds(int seconds)
{
    // Keeps a receiver from being told to run for 0 seconds: 0 becomes 1.
    return std::clamp(seconds, 1, BenchmarkRun::MaximumSeconds);
}

}

BenchmarkRun::BenchmarkRun(SupervisionProbe& probe, QObject* parent)
    : QObject(parent)
    , supervisor(probe)
    , sender(capture, BenchmarkDiagnosticCapture::Sender)
    , receiver(capture, BenchmarkDiagnosticCapture::Receiver)
    , caseTime([](qint64 elapsedMs) { return elapsedMs; })
    , baseEnvironment(EngineEnvironment::base(QProcessEnvironment::systemEnvironment()))
{
    caseTimer.setInterval(TickMs);
    connect(&caseTimer, &QTimer::timeout, this, &BenchmarkRun::check);
    // An engine's end is looked at when it is signalled, without waiting for the next tick.
    connect(&sender, &EngineProcess::ended, this, &BenchmarkRun::check);
    connect(&receiver, &EngineProcess::ended, this, &BenchmarkRun::check);
    connect(&sender, &EngineProcess::failedToStart, this,
            [this] { startFailed(QStringLiteral("Engine failed to start")); });
    connect(&receiver, &EngineProcess::failedToStart, this,
            [this] { startFailed(QStringLiteral("Receiver failed to start")); });
}

// The engines go before the temporary folder they write into, and the run ends without a word:
// whoever listens may be half gone.
BenchmarkRun::~BenchmarkRun()
{
    // Cleared first, so that signals raised while the engines are being killed return at once from
    // check() and startFailed().
    running = false;
    sender.killAndWait();
    receiver.killAndWait();
}

void BenchmarkRun::setEnvironment(const QProcessEnvironment& system)
{
    // Reaches only engines started later, since startEngines() copies it for each case.
    baseEnvironment = EngineEnvironment::base(system);
}

int BenchmarkRun::plannedSeconds(const QList<TestCase>& cases, int durationSeconds)
{
    // Each case gets an allowance on top of its own length: two cases of 60 seconds, one of them
    // with a receiver, add up to 66 + 61 = 127.
    int total = 0;
    for (const TestCase& testCase : cases)
        total += TestCases::seconds(testCase, durationSeconds) + (testCase.receiver ? 6 : 1);
    return total;
}

QString BenchmarkRun::planText(int caseCount, int totalSeconds)
{
    // Seconds left over count as a whole minute: 5430 seconds read as 1 h 31 min.
    return QStringLiteral("%1 cases · final plan: %2 h %3 min + startup.")
        .arg(caseCount)
        .arg(totalSeconds / 3600)
        .arg((totalSeconds % 3600 + 59) / 60);
}

QStringList BenchmarkRun::senderArguments(const TestCase& testCase, const QString& tempFolder, const QString& fixture,
                                          const QString& sourceName)
{
    // The case's own arguments stay in front and the rest is appended, so receiverArguments() can
    // still find --seconds and --media in the result.
    QStringList arguments = testCase.args;
    if (testCase.kind == CaseKind::gui)
        arguments << QStringLiteral("--audio-media") << fixture;
    const QString report = QDir(tempFolder).filePath(QStringLiteral("send.json"));
    // Decode cases take their report path under another option; the file is send.json either way.
    if (testCase.kind == CaseKind::decode)
        arguments << QStringLiteral("--benchmark-report") << report;
    else
        arguments << QStringLiteral("--output-report") << report;
    if (testCase.receiver)
        arguments << QStringLiteral("--source-name") << sourceName;
    if (testCase.audio && !arguments.contains(QStringLiteral("--embedded-audio")))
        arguments << QStringLiteral("--embedded-audio");
    return arguments;
}

QStringList BenchmarkRun::receiverArguments(const TestCase& testCase, int durationSeconds, const QString& tempFolder,
                                            const QString& sourceName)
{
    const bool gui = testCase.kind == CaseKind::gui;
    // A GUI case plays for what its own command line says; a missing value reads as 0.
    const int seconds = gui ? testCase.args.value(testCase.args.indexOf(QStringLiteral("--seconds")) + 1).toInt()
                            : TestCases::seconds(testCase, durationSeconds);
    QStringList arguments{ QStringLiteral("--ndi-receive-test"),
                           QStringLiteral("--seconds"),
                           QString::number(limitedSeconds(seconds)),
                           QStringLiteral("--output-report"),
                           QDir(tempFolder).filePath(QStringLiteral("receive.json")),
                           QStringLiteral("--source"),
                           sourceName };
    if (testCase.audio) {
        // The whole argument has to match, so --audio-media does not count as --media.
        const bool packets = !gui && testCase.args.contains(QStringLiteral("--media"));
        arguments << (packets ? QStringLiteral("--expect-audio-packets") : QStringLiteral("--expect-audio"));
    }
    // Eight channels are expected when the output record gives no number.
    if (gui)
        arguments << QStringLiteral("--expect-channels")
                  << QString::number(testCase.output.value(QStringLiteral("audioChannels")).toInt(8));
    return arguments;
}

bool BenchmarkRun::begin(const QList<TestCase>& plan, const Settings& runSettings)
{
    if (running || plan.isEmpty()) {
        error = running ? QStringLiteral("A run is active.") : QStringLiteral("No tests");
        return false;
    }
    const QString folder = QDir(runSettings.reportRoot)
                               .filePath(QStringLiteral("Lumorin-")
                                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("Cannot create the report directory.");
        return false;
    }
    cases = plan;
    settings = runSettings;
    runFolder = folder;
    haltReason.clear();
    error.clear();
    // next() counts up before it reads, so the first case is number 0.
    index = -1;
    stopping = false;
    // Must be set before next(), which returns at once otherwise. next() works directly, so
    // caseStarted or even finished can be emitted before begin() returns; listeners have to be
    // connected by then.
    running = true;
    next();
    return true;
}

void BenchmarkRun::stop()
{
    if (!running)
        return;
    // Set before the kills, so that the next() which follows the case ends the run and starts
    // nothing new.
    stopping = true;
    sender.kill();
    receiver.kill();
    // No engine of the case runs: nothing will complete it, the run ends here.
    if (caseCompleted && !sender.running() && !receiver.running())
        finish();
}

bool BenchmarkRun::append(const TestCase& testCase)
{
    if (!running)
        return false;
    // The new case runs after those already listed. A caseEnded listener can still add one after
    // the last case, because next() compares with the list size only later; a run that is stopping
    // will not reach it.
    cases.append(testCase);
    return true;
}

void BenchmarkRun::next()
{
    if (!running)
        return;
    // When stopping, the index is left alone and still names the last case.
    if (stopping || ++index >= cases.size()) {
        finish();
        return;
    }
    if (!prepareCase()) {
        // Without a temporary folder the run cannot go on, and finished() then reports it as
        // stopped.
        stopping = true;
        finish();
        return;
    }
    // A copy, because startEngines() extends its arguments while the plan keeps the original ones,
    // and append() may move the list.
    current = cases[index];
    const QString fixture = QDir(caseTempDir->path()).filePath(QStringLiteral("generated-gui-audio.wav"));
    if (current.kind == CaseKind::gui && !BenchmarkFixtures::surround(fixture, current.loopRangeMs)) {
        // The case is closed through complete() like the others, so caseEnded is emitted for it
        // although no engine ran and caseStarted was not emitted.
        supervisor.startFailed(QStringLiteral("Could not create GUI audio fixture"));
        caseClock.restart();
        complete();
        return;
    }
    startEngines(current);
}

bool BenchmarkRun::prepareCase()
{
    caseCompleted = false;
    senderStarted = receiverStarted = false;
    capture.clear();
    // A QFile must be closed before it is given another name.
    resourceLog.close();
    // Numbered from 1 with three digits: index 0 gives 001 and index 11 gives 012.
    caseFolder = QDir(runFolder).filePath(QStringLiteral("%1").arg(index + 1, 3, 10, QLatin1Char('0')));
    QDir().mkpath(caseFolder);
    resourceLog.setFileName(QDir(caseFolder).filePath(QStringLiteral("resources.jsonl")));
    resourceLog.open(QIODevice::WriteOnly | QIODevice::Truncate);
    caseTempDir = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("LumorinBenchmark-XXXXXX")));
    if (!caseTempDir->isValid()) {
        caseTempDir.reset();
        return false;
    }
    const TestCase& testCase = cases[index];
    // A log that could not be opened does not stop the case; the supervisor is then given no file.
    supervisor.begin({ testCase.kind, testCase.receiver, TestCases::seconds(testCase, settings.durationSeconds),
                       caseTempDir->path(), caseFolder },
                     resourceLog.isOpen() ? &resourceLog : nullptr);
    return true;
}

void BenchmarkRun::startEngines(const TestCase& testCase)
{
    const QString tempFolder = caseTempDir->path();
    // Fresh names for each case keep it from meeting the event or the source of another one.
    const QString eventName = QStringLiteral("Local\\LumorinBench-") + uuidText();
    const QString sourceName = QStringLiteral("Trevask Lumorin Benchmark ") + uuidText();
    EngineEnvironment::Case environmentCase{ tempFolder, testCase.presentationClock, settings.traceFrames, QString() };
    if (testCase.kind == CaseKind::gui && testCase.receiver)
        environmentCase.measurementEvent = eventName;
    // Working on a copy keeps one case's variables out of the next.
    QProcessEnvironment environment = baseEnvironment;
    EngineEnvironment::applyCase(environment, environmentCase);

    current.args = senderArguments(testCase, tempFolder,
                                   QDir(tempFolder).filePath(QStringLiteral("generated-gui-audio.wav")), sourceName);
    emit caseStarted(index);
    emit statusChanged(testCase.name);
    caseClock.restart();
    // The receiver is launched first, so that its start is not behind the sender's output.
    if (testCase.receiver) {
        receiverStarted = true;
        receiver.start(settings.enginePath,
                       receiverArguments(current, settings.durationSeconds, tempFolder, sourceName), environment);
    }
    senderStarted = true;
    sender.start(settings.enginePath, current.args, environment);
    caseTimer.start();
}

void BenchmarkRun::startFailed(const QString& reason)
{
    if (!running || caseCompleted)
        return;
    supervisor.startFailed(reason);
    // Queued and not called directly: the failure may be signalled while startEngines() is still
    // at work, and completing there would delete the temporary folder it is using.
    QTimer::singleShot(0, this, &BenchmarkRun::check);
}

qint64 BenchmarkRun::caseMs() const
{
    return caseTime(caseClock.isValid() ? caseClock.elapsed() : 0);
}

CaseSupervisor::Engine BenchmarkRun::state(const EngineProcess& engine) const
{
    const bool isRunning = engine.running();
    // A failure counts only once the engine no longer runs.
    return { isRunning, engine.pid(), !isRunning && engine.failed() };
}

void BenchmarkRun::check()
{
    // The timer, both engines and queued calls all end up here, so a case that is already complete
    // has to be passed over.
    if (!running || caseCompleted || index < 0 || index >= cases.size())
        return;
    const qint64 now = caseMs();
    const CaseSupervisor::Step step = supervisor.step(now, state(sender), state(receiver));
    if (step.sampled) {
        const int seconds = TestCases::seconds(current, settings.durationSeconds);
        // Elapsed minutes are cut and the length is rounded up: 95 seconds into a case of 130 read
        // as 1 / 3 min.
        emit statusChanged(QStringLiteral("%1 · %2 / %3 min").arg(current.name).arg(now / 60000).arg((seconds + 59) / 60));
        if (settings.reportDuringCase && supervisor.sampleCount() % ReportEverySamples == 0)
            emit reportDue();
    }
    if (step.killEngines) {
        sender.kill();
        receiver.kill();
    }
    if (step.complete)
        complete();
}

void BenchmarkRun::complete()
{
    // Set before anything else, so that a signal raised further down cannot complete the case
    // twice.
    caseCompleted = true;
    caseTimer.stop();
    // Both engines are drained before capture.result() is read, or their last lines would be
    // lacking from the diagnostics.
    sender.drainErrorOutput();
    receiver.drainErrorOutput();
    CaseEnd end;
    end.index = index;
    end.testCase = current;
    end.abortReason = supervisor.abortReason();
    // When this is false, the exit code beside it says nothing about the case.
    end.senderStarted = senderStarted;
    end.senderExitCode = sender.exitCode();
    end.senderFailed = sender.failed();
    end.receiverStarted = receiverStarted;
    end.receiverExitCode = receiver.exitCode();
    end.receiverFailed = receiver.failed();
    end.diagnostics = QString::fromUtf8(capture.result());
    end.sender = supervisor.senderUsage();
    end.receiver = supervisor.receiverUsage();
    end.minimumAvailableSystemMiB = supervisor.minimumAvailableSystemMiB();
    end.resourceSamples = supervisor.samples();
    end.memoryAssessment = BenchmarkEvent::memoryAssessment(end.resourceSamples);
    end.tempFolder = caseTempDir ? caseTempDir->path() : QString();
    end.caseFolder = caseFolder;
    // Closed before caseEnded, so listeners find the log complete on disk.
    resourceLog.close();
    if (BenchmarkEvent::haltRunFor(end.abortReason)) {
        stopping = true;
        haltReason = end.abortReason;
    }
    emit caseEnded(end);
    // The temporary folder is deleted here; a listener must take what it needs from it during
    // caseEnded.
    caseTempDir.reset();
    // Going through the event loop also keeps the cases from nesting one call inside another.
    QTimer::singleShot(NextCaseDelayMs, this, &BenchmarkRun::next);
}

void BenchmarkRun::finish()
{
    if (!running)
        return;
    // Cleared before the signal, so a second call does nothing and a listener of finished() can
    // begin a new run.
    running = false;
    caseTimer.stop();
    resourceLog.close();
    caseTempDir.reset();
    // True after stop(), a halt or a failed preparation; false when the list simply ran out.
    emit finished(stopping);
}
