#pragma once

#include <QString>

#include <atomic>

// Short stack reports for invalid memory accesses, written to the folder named by
// LUMORIN_STACK_REPORT_DIR. The tester sets it for the engine processes it starts and collects
// the reports. The handler only writes the report; the fault then takes its normal course.
namespace CrashDiagnostics {

inline constexpr int DirectoryCapacity = 2048;
inline constexpr int MaximumReports = 32;
inline constexpr int MaximumFrames = 48;

// The report folder as the handler uses it (UTF-8, NUL-terminated).
extern char directory[DirectoryCapacity * 4];
extern std::atomic_int busy;
extern std::atomic_int sequence;

// Copies the folder from the environment value; true when it holds 1 to 2047 characters and
// the handler was installed. Installing twice is harmless.
bool installFromEnvironment(const QString& value);
bool installed();

// A fault on a thread whose own stack is used up can only be reported on a stack of its own.
// Gives the calling thread such a signal stack, released when the thread ends. Every long-lived
// thread of the program calls it at its start (nameCurrentThread does); nothing happens while
// no handler is installed or when the thread has one already. True when the thread has one.
bool guardCurrentThread();

// Writes one report for a fault at the given program counter on the calling thread; used by
// the signal handler and by tests. Returns false when nothing was written.
bool writeReport(unsigned long code, void* const* frames, int frameCount);

}
