#include "video/framereleasethread.h"

#include "app/crashdiagnostics.h"

#include <QMutexLocker>
#include <QThread>

#include <utility>

FrameReleaseThread& FrameReleaseThread::instance()
{
    static FrameReleaseThread releaser;
    return releaser;
}

FrameReleaseThread::~FrameReleaseThread()
{
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        wake.wakeAll();
    }
    if (!thread)
        return;
    // At the end of the process: a thread stuck in a decoder's pool is left running rather
    // than waited for, and its object is never deleted while it runs.
    if (thread->wait(2000))
        delete thread;
}

void FrameReleaseThread::hand(QVideoFrame& frame)
{
    if (!frame.isValid())
        return;
    QVideoFrame taken = std::exchange(frame, QVideoFrame());
    QMutexLocker lock(&mutex);
    if (stopping || int(waiting.size()) >= Capacity) {
        ++droppedCount;
        lock.unlock();
        return; // `taken` goes here, on the caller's thread
    }
    waiting.push_back(std::move(taken));
    if (!thread) {
        thread = QThread::create([this] { run(); });
        thread->setObjectName(QStringLiteral("Frame release"));
        thread->start();
    }
    wake.wakeOne();
}

void FrameReleaseThread::run()
{
    CrashDiagnostics::guardCurrentThread();
    QMutexLocker lock(&mutex);
    while (true) {
        if (waiting.empty()) {
            if (stopping)
                return;
            wake.wait(&mutex);
            continue;
        }
        QVideoFrame frame = std::move(waiting.front());
        waiting.pop_front();
        lock.unlock();
        frame = QVideoFrame();
        ++releasedCount;
        lock.relock();
    }
}
