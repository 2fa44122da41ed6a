#pragma once

// Waits on the calling thread without running its event loop, so that nothing posted to it is
// delivered meanwhile. Generous: a loaded CI machine may be slow to schedule a driver thread.

#include <chrono>
#include <thread>

template<typename Condition>
bool waitWithoutEvents(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
