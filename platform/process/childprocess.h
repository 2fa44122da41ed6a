#pragma once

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

}
