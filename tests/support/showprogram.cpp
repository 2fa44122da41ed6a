/*
 * Runs the show program as a child process and controls it through process signals and its HTTP
 * API. start() builds an isolated environment, picks a port, launches the program and polls the
 * API until it answers with 200. Output goes to a log file under the given home, which start()
 * quotes in its error and log() reads back. The other methods act on that same process.
 */
#include "showprogram.h"

#include "apiclient.h"
#include "monotonicclock.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <csignal>
#include <thread>

ShowProgram::~ShowProgram()
{
    kill();
}

quint16 ShowProgram::freePort()
{
    QTcpServer probe;
    // Port 0 makes the system choose an unused port. The probe lets go of it on return, so that
    // the program can listen there.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool ShowProgram::start(const QString& program, const QString& project, const QString& home, QProcessEnvironment environment, QString* error)
{
    // These entries replace what the caller's environment holds under the same names, so settings,
    // data and cache stay under home.
    QDir(home).mkpath(QStringLiteral("config"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    logPath = home + QStringLiteral("/program.log");
    process.setProcessEnvironment(environment);
    // Both streams go to one file instead of pipes, so nobody has to drain them while the program
    // runs.
    process.setStandardOutputFile(logPath);
    process.setStandardErrorFile(logPath);
    apiPort = freePort();
    process.start(program, { QStringLiteral("--headless"), QStringLiteral("--project"), project, QStringLiteral("--port"),
                             QString::number(apiPort), QStringLiteral("--token"), QString::fromLatin1(token()) });
    if (!process.waitForStarted(30000)) {
        *error = QStringLiteral("the show program did not start: ") + process.errorString();
        return false;
    }
    // Once the API answers, the run is in its event loop with the project loaded.
    const ApiClient client(apiPort, token());
    const qint64 deadline = MonotonicClock::nowNs() + 60000000000LL;
    while (MonotonicClock::nowNs() < deadline) {
        // Checked before each request, so a program that dies while loading is reported at once
        // with the end of its log, not after the full 60 seconds.
        if (!alive()) {
            *error = QStringLiteral("the show program ended at start with %1: %2").arg(process.exitCode()).arg(log().right(2000));
            return false;
        }
        if (client.status(1000).status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = QStringLiteral("the show program's API never answered");
    return false;
}

void ShowProgram::kill()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
}

void ShowProgram::hold(int ms)
{
    // Without a process the id is 0, and a signal sent to 0 would stop the caller's whole process
    // group.
    const qint64 pid = process.processId();
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid_t(pid), SIGCONT);
}

bool ShowProgram::alive()
{
    // A wait of 0 ms does not block but lets QProcess notice an exit, which matters where no event
    // loop runs.
    process.waitForFinished(0);
    return process.state() == QProcess::Running;
}

QString ShowProgram::exitNote() const
{
    // On Unix an end by signal counts as a crash too, so ask before kill(), not after it.
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("ended with exit code %1").arg(process.exitCode());
}

QString ShowProgram::log() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
