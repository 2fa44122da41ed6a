#include "platform/process/childprocess.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ChildProcess {

void endWithThisProgram(QProcess& process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls. A parent that died
    // before the request was made no longer sends the signal; the child then has a new parent
    // and ends itself.
    process.setChildProcessModifier([parent] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
}

void endWithThisProgramAsGroupLeader(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
}

bool killGroup(qint64 pid)
{
    return pid > 0 && ::kill(-pid_t(pid), SIGKILL) == 0;
}

bool groupExists(qint64 pid)
{
    return pid > 0 && (::kill(-pid_t(pid), 0) == 0 || errno == EPERM);
}

}
