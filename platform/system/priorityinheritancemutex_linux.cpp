/*
 * Wraps a pthread mutex whose protocol attribute asks for priority inheritance; locking and
 * unlocking pass straight through to it.
 */
#include "platform/system/priorityinheritancemutex.h"

#include <pthread.h>

struct PriorityInheritanceMutex::Native
{
    pthread_mutex_t mutex;
};

PriorityInheritanceMutex::PriorityInheritanceMutex()
    : native(std::make_unique<Native>())
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Without priority inheritance (a system that refuses it) the mutex is a plain one.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // Initialisation can fail even after the attribute was accepted, so it is tried again with
    // default attributes.
    if (pthread_mutex_init(&native->mutex, &attributes) != 0)
        pthread_mutex_init(&native->mutex, nullptr);
    pthread_mutexattr_destroy(&attributes);
}

PriorityInheritanceMutex::~PriorityInheritanceMutex()
{
    // No thread may hold the mutex here: POSIX leaves destroying a locked one undefined.
    pthread_mutex_destroy(&native->mutex);
}

void PriorityInheritanceMutex::lock()
{
    pthread_mutex_lock(&native->mutex);
}

bool PriorityInheritanceMutex::try_lock()
{
    // A nonzero result, such as EBUSY for a mutex already held, means not acquired.
    return pthread_mutex_trylock(&native->mutex) == 0;
}

void PriorityInheritanceMutex::unlock()
{
    pthread_mutex_unlock(&native->mutex);
}
