#include "engine/passplayerthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtGlobal>

namespace {

constexpr int JoinDeadlineMs = 2000;

QMutex startMutex;
QThread* running = nullptr;

void join()
{
    QThread* worker = nullptr;
    {
        QMutexLocker lock(&startMutex);
        worker = running;
        running = nullptr;
    }
    if (!worker)
        return;
    worker->quit();
    if (worker->wait(QDeadlineTimer(JoinDeadlineMs))) {
        delete worker;
        return;
    }
    // Deleting a running thread aborts the program; the process is ending anyway.
    qWarning("Pass players thread did not finish within %d ms; left running", JoinDeadlineMs);
}

} // namespace

QThread* PassPlayerThread::thread()
{
    QMutexLocker lock(&startMutex);
    if (!running) {
        running = new QThread;
        running->setObjectName(QStringLiteral("Pass players"));
        running->start();
        qAddPostRoutine(join);
    }
    return running;
}
