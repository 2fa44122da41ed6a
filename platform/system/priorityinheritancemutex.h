#pragma once

#include <memory>

// A mutex that a real-time audio thread shares with normal threads. While a normal thread holds
// it and the audio thread waits for it, the holder runs at the audio thread's priority until it
// lets go (priority inheritance): a holder preempted by the machine's other work never keeps the
// card waiting for a time slice. Where the system has no such mutex it behaves as a plain one.
// BasicLockable and Lockable, for std::lock_guard, std::unique_lock and
// std::condition_variable_any.
class PriorityInheritanceMutex
{
public:
    PriorityInheritanceMutex();
    ~PriorityInheritanceMutex();

    PriorityInheritanceMutex(const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator=(const PriorityInheritanceMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    struct Native;
    std::unique_ptr<Native> native;
};
