#include "tester/engineprocess.h"

#include "tester/benchmarkdiagnosticcapture.h"
#include "platform/process/childprocess.h"

EngineProcess::EngineProcess(BenchmarkDiagnosticCapture& capture, int stream, QObject* parent)
    : QObject(parent)
    , capture(capture)
    , stream(stream)
{
    ChildProcess::endWithThisProgramAsGroupLeader(process);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    connect(&process, &QProcess::readyReadStandardError, this, &EngineProcess::drainErrorOutput);
    connect(&process, &QProcess::finished, this, &EngineProcess::onFinished);
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit failedToStart();
    });
}

EngineProcess::~EngineProcess()
{
    // Whoever listens may be half gone already: the engine ends without telling anyone.
    disconnect(&process, nullptr, this, nullptr);
    killAndWait();
}

void EngineProcess::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    lastPid = 0;
    process.setProcessEnvironment(environment);
    process.start(program, arguments, QIODevice::ReadOnly);
    lastPid = process.processId();
}

void EngineProcess::kill()
{
    if (running())
        ChildProcess::killGroup(lastPid);
}

void EngineProcess::killAndWait()
{
    if (!running())
        return;
    ChildProcess::killGroup(lastPid);
    process.waitForFinished(KillWaitMs);
}

bool EngineProcess::failed() const
{
    return process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0;
}

void EngineProcess::drainErrorOutput()
{
    // An engine never started in this tester has no channel to read.
    if (!process.isOpen())
        return;
    const QByteArray bytes = process.readAllStandardError();
    if (!bytes.isEmpty())
        capture.append(stream, bytes);
}

void EngineProcess::onFinished()
{
    // What the engine started and left behind goes with it, before the group's number is free.
    ChildProcess::killGroup(lastPid);
    emit ended();
}
