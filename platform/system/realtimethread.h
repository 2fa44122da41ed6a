#pragma once

#include <QString>

// Raises the calling thread above normal priority for paced audio: a real-time class where the
// system allows it to this process, else it stays at normal priority. The answer names what the
// thread got ("SCHED_FIFO", "SCHED_RR" or "normal") so statistics can say it.
QString raiseCurrentThreadPriority();

// Names the calling thread for debuggers and system tools (at most 15 characters are kept).
void nameCurrentThread(const char* name);

// The 1 ms system timer period that paced outputs ask for while a device is open. Timed waits
// here are precise without it, so both calls do nothing; begin reports success.
bool beginPreciseTimerPeriod();
void endPreciseTimerPeriod();
