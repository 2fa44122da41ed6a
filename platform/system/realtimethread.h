#pragma once

#include <QString>

// Raises the calling thread above normal priority for paced audio: a real-time class where the
// system allows it to this process, else it stays at normal priority. The answer names what the
// thread got ("SCHED_FIFO", "SCHED_RR" or "normal") so statistics can say it.
QString raiseCurrentThreadPriority();

// Raises the calling thread for handing decoded audio over to the sound cards on its time: a
// real-time class like the cards' own threads but below them, so that it never waits behind the
// machine's normal work or the show's bulk decoding, yet never holds up a card that is writing.
// Where the system refuses, the thread stays as it is. The answer is as above.
QString raiseCurrentThreadForAudioHandOver();

// Gives the calling thread, and every thread it starts from now on, a larger share of the
// processors than the machine's normal work (a lower nice value), so that on a busy machine the
// show's decoding and feeding keep ahead of its sound cards: as far as the system allows (to
// ShowNice, or what RLIMIT_NICE permits); where it refuses, nothing changes. Relative priorities
// set later (bulk work, background analysis, real-time) keep working on top of it. Returns the
// nice value the thread runs at.
int raiseCurrentThreadShare();

// Makes the calling thread, and every thread it starts from now on, bulk work: it keeps its
// share of the processors but never takes one from a thread that has just woken, so a short
// timed task (the runtime tick) is not put off behind a decoder that woke beside it. Where the
// system refuses, nothing changes.
void makeCurrentThreadBulkWork();

// Gives the calling thread, and every thread it starts from now on, low priority for background
// analysis: it runs when nothing else of normal priority wants a processor. A thread that is
// already lower stays as it is; where the system refuses, nothing changes.
void lowerCurrentThreadPriority();

// Returns at `steadyNs`, a std::chrono::steady_clock instant in nanoseconds: sleeps to shortly
// before it with an absolute deadline on the monotonic clock (a sleep that starts late does not
// end late; signals do not shorten it) and polls the clock for the last quarter millisecond,
// which a wake-up from sleep cannot hit reliably. Holds no lock; for the last short stretch
// before a paced device call.
void sleepUntilSteady(qint64 steadyNs);

// Names the calling thread for debuggers and system tools (at most 15 characters are kept) and
// gives it a signal stack of its own for crash reports. Every long-lived thread calls it first.
void nameCurrentThread(const char* name);

// The 1 ms system timer period that paced outputs and the media benchmark ask for while they
// run. Timed waits here are precise without it, so nothing changes in the system; begin reports
// success. The calls are still counted, so that every way out of a user can be shown to give
// its period back: an end without a begin changes nothing.
bool beginPreciseTimerPeriod();
void endPreciseTimerPeriod();
// Periods begun and not yet ended, over the whole process.
int openPreciseTimerPeriods();
