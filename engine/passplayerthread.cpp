#include "engine/passplayerthread.h"

#include "app/crashdiagnostics.h"
#include "app/exitstatus.h"
#include "platform/system/realtimethread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtGlobal>

#include <array>

namespace {

constexpr int JoinDeadlineMs = 2000;
// Several threads, so that one player's pipeline rebuild (tens to hundreds of milliseconds under
// load) holds up only the few players that share its thread, not every pass of the show.
constexpr int Threads = 8;

QMutex startMutex;
std::array<QThread*, Threads> running {};
int next = 0;

void join()
{
    std::array<QThread*, Threads> workers {};
    {
        QMutexLocker lock(&startMutex);
        std::swap(workers, running);
    }
    for (QThread* worker : workers) {
        if (worker)
            worker->quit();
    }
    const QDeadlineTimer deadline(JoinDeadlineMs);
    for (QThread* worker : workers) {
        if (!worker)
            continue;
        if (worker->wait(deadline)) {
            delete worker;
            continue;
        }
        // Deleting a running thread aborts the program, and one left running goes on into
        // players and an event loop whose application object is going: the program has its
        // result, so the process ends here with it instead of crashing on its way out.
        qWarning("Pass players thread did not finish within %d ms", JoinDeadlineMs);
        if (ExitStatus::remembered())
            ExitStatus::endNow();
    }
}

} // namespace

QThread* PassPlayerThread::thread()
{
    QMutexLocker lock(&startMutex);
    if (!running[0])
        qAddPostRoutine(join);
    QThread*& slot = running[next];
    next = (next + 1) % Threads;
    if (!slot) {
        slot = new QThread;
        slot->setObjectName(QStringLiteral("Pass players"));
        // Playing media is bulk work next to the 10 ms runtime tick: the players' decoding,
        // demuxing and rendering threads start from here and inherit it. The audio they hand
        // over lies well ahead of the cards' need; the tick is due at its time.
        QObject::connect(slot, &QThread::started, slot, &makeCurrentThreadBulkWork, Qt::DirectConnection);
        QObject::connect(slot, &QThread::started, slot, &CrashDiagnostics::guardCurrentThread, Qt::DirectConnection);
        slot->start();
    }
    return slot;
}
