#pragma once

#include <QObject>
#include <QProcess>

class BenchmarkDiagnosticCapture;

// One engine process of a case (the sender or the receiver). The engine is started from an
// argument list and an environment, never through a command interpreter, leads a process group
// of its own and is killed with the tester however the tester ends; a kill reaches the whole
// group, so nothing the engine started lives on into the next case. Its standard error goes to
// the case's capture; standard output is discarded, so a full pipe can never stall it. GUI thread
// only: the group's end signal is tied to the thread that starts the engine.
class EngineProcess : public QObject
{
    Q_OBJECT

public:
    // How long the destructor waits for a killed engine to be gone.
    static constexpr int KillWaitMs = 3000;

    EngineProcess(BenchmarkDiagnosticCapture& capture, int stream, QObject* parent = nullptr);
    ~EngineProcess() override;

    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // SIGKILL to the engine and everything in its group; ended() follows.
    void kill();
    // Kills and waits for the engine, at most KillWaitMs (closing, destruction).
    void killAndWait();

    bool running() const { return process.state() != QProcess::NotRunning; }
    // The engine's process id while it runs and after it ended; 0 before the first start.
    qint64 pid() const { return lastPid; }
    // Ended with a non-zero code or by a signal (a crash or a kill).
    bool failed() const;
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    // Moves what is left on the engine's standard error into the capture.
    void drainErrorOutput();

signals:
    void ended();
    void failedToStart();

private:
    void onFinished();

    QProcess process;
    BenchmarkDiagnosticCapture& capture;
    int stream;
    qint64 lastPid = 0;
};
