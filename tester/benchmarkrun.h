#pragma once

#include "tester/benchmarkdiagnosticcapture.h"
#include "tester/casesupervisor.h"
#include "tester/engineprocess.h"
#include "tester/testcase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QTimer>

#include <functional>
#include <memory>

class QTemporaryDir;

// Runs a plan of cases one at a time: per case a numbered folder in the run's report folder and
// a fresh temporary folder for the engines' reports, the receiver engine first (when the case
// has one), then the sender, each with the cleaned environment and the case's command line;
// supervision every 250 ms until neither engine runs; then the case's end is handed on and the
// next case starts 300 ms later. A memory-guard reason stops the run after its case. Every
// engine is killed with its whole process group when a guard fires, on stop and when the run
// goes. GUI thread only.
class BenchmarkRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int TickMs = 250;
    static constexpr int NextCaseDelayMs = 300;
    static constexpr int MaximumSeconds = 14400;
    // A long case rewrites the run's report once a minute: every 12th resource sample.
    static constexpr int ReportEverySamples = 12;

    struct Settings
    {
        QString enginePath;
        QString reportRoot; // the run's folder is made inside it
        int durationSeconds = 8; // for cases without seconds of their own
        bool traceFrames = false; // the Focused validation profile
        // The profiles of long cases (all but the quick comparison) want the report rewritten
        // during a case, not only at its end.
        bool reportDuringCase = false;
    };

    // What a case leaves for its completion: the reasons, the engines' ends and what was
    // measured. `tempFolder` still holds the engines' reports while the handlers of caseEnded
    // run; it is removed right after.
    struct CaseEnd
    {
        int index = -1;
        TestCase testCase; // with the sender arguments the engine was started with
        QString abortReason;
        bool senderStarted = false;
        int senderExitCode = 0;
        bool senderFailed = false;
        bool receiverStarted = false;
        int receiverExitCode = 0;
        bool receiverFailed = false;
        QString diagnostics;
        CaseSupervisor::Usage sender;
        CaseSupervisor::Usage receiver;
        double minimumAvailableSystemMiB = 1e12;
        QJsonArray resourceSamples;
        QJsonObject memoryAssessment;
        QString tempFolder;
        QString caseFolder;
    };

    explicit BenchmarkRun(SupervisionProbe& probe, QObject* parent = nullptr);
    ~BenchmarkRun() override;

    // Case time in ms since the case's engines started; tests put the guards at their edges.
    void setClock(std::function<qint64(qint64 elapsedMs)> clock) { caseTime = std::move(clock); }
    // The engines' base environment: the tester's own by default, without the tuning variables.
    void setEnvironment(const QProcessEnvironment& system);

    // Makes the run folder and starts the first case. False, with the reason in lastError, when
    // a run is active, the plan is empty or the folder cannot be made.
    bool begin(const QList<TestCase>& cases, const Settings& settings);
    // Ends the run after the current case: the engines are killed and the run finishes once they
    // are gone.
    void stop();
    // Adds a case at the end of the running plan; it runs after every case planned before it.
    // False when no run is active.
    bool append(const TestCase& testCase);

    bool active() const { return running; }
    QString lastError() const { return error; }
    QString reportFolder() const { return runFolder; }
    int caseIndex() const { return index; }
    // The memory-guard reason that stopped the run; empty otherwise.
    QString stopReason() const { return haltReason; }
    bool stopRequested() const { return stopping; }

    // The run's planned length: each case's seconds, plus 6 s for a case with a receiver and 1 s
    // for one without; and that length as the plan line shows it.
    static int plannedSeconds(const QList<TestCase>& cases, int durationSeconds);
    static QString planText(int caseCount, int totalSeconds);
    // The sender's and receiver's command lines of a case, report paths in `tempFolder`.
    static QStringList senderArguments(const TestCase& testCase, const QString& tempFolder, const QString& fixture,
                                       const QString& sourceName);
    static QStringList receiverArguments(const TestCase& testCase, int durationSeconds, const QString& tempFolder,
                                         const QString& sourceName);

signals:
    void caseStarted(int index);
    void caseEnded(const BenchmarkRun::CaseEnd& end);
    // A case of a long-case profile has run another minute: time to rewrite the run's report.
    void reportDue();
    void statusChanged(const QString& text);
    void finished(bool stopped);

private:
    void next();
    bool prepareCase();
    void startEngines(const TestCase& testCase);
    void check();
    void complete();
    void finish();
    void startFailed(const QString& reason);
    qint64 caseMs() const;
    CaseSupervisor::Engine state(const EngineProcess& engine) const;

    BenchmarkDiagnosticCapture capture;
    CaseSupervisor supervisor;
    EngineProcess sender;
    EngineProcess receiver;
    QTimer caseTimer;
    QElapsedTimer caseClock;
    std::function<qint64(qint64)> caseTime;
    QProcessEnvironment baseEnvironment;
    QList<TestCase> cases;
    Settings settings;
    TestCase current;
    std::unique_ptr<QTemporaryDir> caseTempDir;
    QFile resourceLog;
    QString runFolder;
    QString caseFolder;
    QString error;
    QString haltReason;
    int index = -1;
    bool running = false;
    bool stopping = false;
    bool caseCompleted = true;
    bool senderStarted = false;
    bool receiverStarted = false;
};
