#pragma once

#include "engine/passplayerthread.h"

#include <QObject>
#include <QThread>

#include <cstdio>
#include <cstdlib>

// A program's end as a player torn down on a loaded machine leaves it: the pass player thread is
// still inside a call when the application object goes, and the rest of the teardown takes a while
// (as unloading the media and graphics libraries does), long enough for a thread left running to
// come back out of its call and go on into a process that is ending. Such a thread says so on
// stderr with WentOn, so a parent test can tell.
namespace BusyPassThreadAtExit {

constexpr const char* WentOn = "worker went on after the application";
constexpr int BusyMs = 3000;

inline void slowTeardown()
{
    QThread::msleep(2 * BusyMs);
}

// Keeps the pass player thread busy for BusyMs from now and makes the process's teardown slow.
inline void start()
{
    std::atexit(slowTeardown);
    auto* busy = new QObject;
    busy->moveToThread(PassPlayerThread::thread());
    QMetaObject::invokeMethod(busy, [] {
        QThread::msleep(BusyMs);
        std::fprintf(stderr, "%s\n", WentOn);
        std::fflush(stderr);
    }, Qt::QueuedConnection);
    QThread::msleep(100);
}

}
