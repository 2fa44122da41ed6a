#include "platform/system/realtimethread.h"

#include <pthread.h>
#include <sched.h>

QString raiseCurrentThreadPriority()
{
    // A modest real-time priority: above every normal thread, far below the kernel's own.
    for (const int policy : {SCHED_FIFO, SCHED_RR}) {
        sched_param parameters{};
        parameters.sched_priority = sched_get_priority_min(policy) + 9;
        if (pthread_setschedparam(pthread_self(), policy, &parameters) == 0)
            return policy == SCHED_FIFO ? QStringLiteral("SCHED_FIFO") : QStringLiteral("SCHED_RR");
    }
    return QStringLiteral("normal");
}

void nameCurrentThread(const char* name)
{
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i)
        shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
}

bool beginPreciseTimerPeriod()
{
    return true;
}

void endPreciseTimerPeriod() {}
