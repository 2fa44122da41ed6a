#pragma once

#include <QtGlobal>

class QProcess;

// Child programs that must not outlive this one: a render's ffmpeg still writing its file after
// the show program was killed holds the cache's space and the processor. Only a normal end runs
// the destructors that stop children; this covers every other end as well (SIGKILL, a crash).
namespace ChildProcess {

// Every process that `process` starts from now on is killed when this program ends, however it
// ends. The system ties that signal to the thread that starts the child: the child also ends
// when that thread ends, so start it from a thread that lives as long as the QProcess does (the
// GUI thread).
void endWithThisProgram(QProcess& process);

// As endWithThisProgram, and each child leads a process group of its own, so that killGroup
// also reaches what the child starts in turn (a helper it forks, a shell's commands).
void endWithThisProgramAsGroupLeader(QProcess& process);

// SIGKILL to every process of the group that the child `pid` leads. False when no process of
// the group is left. Call it before the leader has been waited for, or right after: once the
// group is empty its number may be given to another program.
bool killGroup(qint64 pid);

// Whether any process of that group still exists (zombies not waited for count).
bool groupExists(qint64 pid);

}
