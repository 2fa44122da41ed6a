// Crash reports on POSIX systems: a SIGSEGV/SIGBUS handler on an alternate stack, so that a
// stack overflow can still be reported. It uses only fixed buffers, open/write and the
// unwinder; no heap and no Qt.
#include "app/crashdiagnostics.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace CrashDiagnostics {

char directory[DirectoryCapacity * 4] = {};
std::atomic_int busy { 0 };
std::atomic_int sequence { 0 };

namespace {

// Same code as the access violation the reports have always named, so existing tooling that
// reads them keeps working.
constexpr unsigned long AccessViolation = 0xc0000005UL;
std::atomic_bool handlerInstalled { false };
char alternateStack[64 * 1024];

void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

void writeFrame(int fd, int index, void* pc)
{
    Dl_info info {};
    const bool known = dladdr(pc, &info) != 0 && info.dli_fbase;
    const unsigned long long address = reinterpret_cast<unsigned long long>(pc);
    const unsigned long long base = known ? reinterpret_cast<unsigned long long>(info.dli_fbase) : 0;
    char line[7000];
    int length = std::snprintf(line, sizeof line, "%02d pc=0x%llx base=0x%llx rva=0x%llx ", index, address, base, address - base);
    if (known && info.dli_fname) {
        const size_t room = sizeof line - size_t(length) - 2;
        const size_t name = strnlen(info.dli_fname, 6144);
        const size_t copied = name < room ? name : room;
        std::memcpy(line + length, info.dli_fname, copied);
        length += int(copied);
    }
    line[length++] = '\n';
    writeAll(fd, line, size_t(length));
}

void onFault(int signalNumber, siginfo_t*, void*)
{
    void* frames[MaximumFrames + 2];
    const int count = backtrace(frames, MaximumFrames + 2);
    // The first two frames are this handler and the signal trampoline.
    writeReport(AccessViolation, frames + 2, count > 2 ? count - 2 : 0);
    // Let the fault take its normal course once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
}

} // namespace

bool writeReport(unsigned long code, void* const* frames, int frameCount)
{
    int expected = 0;
    if (!busy.compare_exchange_strong(expected, 1))
        return false;
    const int number = sequence.fetch_add(1) + 1;
    bool written = false;
    if (number <= MaximumReports && directory[0]) {
        char path[sizeof directory + 64];
        std::snprintf(path, sizeof path, "%s/crash-%lu-%ld.txt", directory, static_cast<unsigned long>(getpid()), static_cast<long>(number));
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char first[160];
            const int length = std::snprintf(first, sizeof first,
                "first-chance code=0x%08lx thread=%lu; process exit determines whether unhandled\n",
                code, static_cast<unsigned long>(syscall(SYS_gettid)));
            writeAll(fd, first, size_t(length));
            for (int i = 0; i < frameCount && i < MaximumFrames && frames[i]; ++i) {
                if (i > 0 && frames[i] == frames[i - 1])
                    break;
                writeFrame(fd, i, frames[i]);
            }
            ::close(fd);
            written = true;
        }
    }
    busy.store(0);
    return written;
}

bool installFromEnvironment(const QString& value)
{
    if (value.isEmpty() || value.size() >= DirectoryCapacity)
        return false;
    const QByteArray utf8 = value.toUtf8();
    std::memset(directory, 0, sizeof directory);
    std::memcpy(directory, utf8.constData(), size_t(qMin<qsizetype>(utf8.size(), sizeof directory - 1)));
    if (handlerInstalled.exchange(true))
        return true;
    // backtrace() loads the unwinder on first use; do it here, not inside the handler.
    void* warm[1];
    backtrace(warm, 1);
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    return true;
}

bool installed()
{
    return handlerInstalled.load();
}

} // namespace CrashDiagnostics
