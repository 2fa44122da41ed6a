#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// Gives the pages the show's players have freed back to the system twice a minute, for as long
// as a show runs, so that its resident memory stays flat over an evening of passes. Works on a
// thread of its own: the walk locks each heap arena in turn and must never land on the GUI
// thread or a card's feed.
class HeapTrimmer
{
public:
    static constexpr int PeriodMs = 30000;

    HeapTrimmer();
    ~HeapTrimmer();

    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};
