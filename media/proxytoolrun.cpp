/*
 * Runs one external tool at a time and reports its end with a single finished signal. start()
 * resets the per-run state, the process signals collect output, and three timers turn a hung
 * start, an overrun or an unanswered kill into a failed run. These paths meet in end(), where the
 * active flag lets only the first one through.
 */
#include "media/proxytoolrun.h"

#include "platform/process/childprocess.h"

ProxyToolRun::ProxyToolRun(QObject* parent)
    : QObject(parent)
{
    for (QTimer* timer : { &startTimer, &deadline, &killGrace })
        timer->setSingleShot(true);
    startTimer.setInterval(StartTimeoutMs);
    killGrace.setInterval(KillGraceMs);
    connect(&startTimer, &QTimer::timeout, this, &ProxyToolRun::kill);
    connect(&deadline, &QTimer::timeout, this, &ProxyToolRun::kill);
    connect(&killGrace, &QTimer::timeout, this, [this] { end(false); });
    connect(&process, &QProcess::started, &startTimer, &QTimer::stop);
    connect(&process, &QProcess::readyReadStandardOutput, this, &ProxyToolRun::readOutput);
    connect(&process, &QProcess::readyReadStandardError, this, &ProxyToolRun::readError);
    connect(&process, &QProcess::finished, this, &ProxyToolRun::onFinished);
    connect(&process, &QProcess::errorOccurred, this, &ProxyToolRun::onProcessError);
    ChildProcess::endWithThisProgram(process);
}

ProxyToolRun::~ProxyToolRun()
{
    // A child that ignored its kill must not hold the GUI thread here.
    process.disconnect(this);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(100);
    }
}

void ProxyToolRun::start(const QString& program, const QStringList& arguments, int deadlineMs, bool lines)
{
    // The error tail is not cleared here; it carries over until clearErrorTail() or
    // setErrorTail().
    standardOutput.clear();
    pendingLine.clear();
    splitLines = lines;
    killed = false;
    active = true;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    startTimer.start();
    if (deadlineMs > 0)
        deadline.start(deadlineMs);
    process.start(QIODevice::ReadOnly);
}

void ProxyToolRun::kill()
{
    if (!active || killed)
        return;
    // Makes the run count as failed even if the process still manages to exit with code 0.
    killed = true;
    startTimer.stop();
    deadline.stop();
    if (process.state() == QProcess::NotRunning) {
        end(false);
        return;
    }
    process.kill();
    killGrace.start();
}

void ProxyToolRun::readOutput()
{
    const QByteArray data = process.readAllStandardOutput();
    if (!splitLines) {
        standardOutput += data;
        return;
    }
    // Data arrives in arbitrary pieces: "a=1\nb=" emits "a=1" and keeps "b=" for the next read.
    pendingLine += data;
    qsizetype newline;
    while ((newline = pendingLine.indexOf('\n')) >= 0) {
        const QByteArray text = pendingLine.left(newline);
        pendingLine.remove(0, newline + 1);
        emit line(text);
    }
}

void ProxyToolRun::readError()
{
    tail += QString::fromUtf8(process.readAllStandardError());
    if (tail.size() > TailCharacters)
        tail = tail.right(TailCharacters);
}

void ProxyToolRun::onFinished(int exitCode, QProcess::ExitStatus status)
{
    // Drains both channels first, because receivers of finished read output() and errorTail().
    readOutput();
    readError();
    end(!killed && status == QProcess::NormalExit && exitCode == 0);
}

void ProxyToolRun::onProcessError(QProcess::ProcessError error)
{
    // QProcess sends no finished signal after a failed start; a crash does send one and is handled
    // there.
    if (error == QProcess::FailedToStart)
        end(false);
}

void ProxyToolRun::end(bool ok)
{
    if (!active)
        return;
    // Cleared before the signal, so that a receiver can start the next run from its handler.
    active = false;
    startTimer.stop();
    deadline.stop();
    killGrace.stop();
    emit finished(ok);
}
