// Crash reports on POSIX systems: a SIGSEGV/SIGBUS handler on an alternate stack, so that a
// stack overflow can still be reported. Inside the handler only async-signal-safe calls are
// made: open/write/close, the loader's own lock-free object lookup, and formatting into fixed
// buffers of our own. The stack walk uses the unwinder that installation has already loaded.
#include "app/crashdiagnostics.h"

#include <QByteArray>
#include <QFile>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace CrashDiagnostics {

char directory[DirectoryCapacity * 4] = {};
std::atomic_int busy { 0 };
std::atomic_int sequence { 0 };

namespace {

// Same code as the access violation the reports have always named, so existing tooling that
// reads them keeps working.
constexpr unsigned long AccessViolation = 0xc0000005UL;
std::atomic_bool handlerInstalled { false };
// Room for the handler's two line buffers, the frame list and the unwinder.
constexpr size_t SignalStackBytes = 128 * 1024;
char alternateStack[SignalStackBytes];
// The program's own file: the loader names the main executable with an empty text.
char programPath[4096] = {};

// A line being built in a fixed buffer; what does not fit is cut.
class Line
{
public:
    void text(const char* value, size_t length)
    {
        const size_t room = sizeof buffer - 1 - used;
        const size_t copied = length < room ? length : room;
        std::memcpy(buffer + used, value, copied);
        used += copied;
    }
    void text(const char* value) { text(value, strlen(value)); }
    void hex(unsigned long long value, int minimumDigits)
    {
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0 && count < 16);
        for (int i = count; i < minimumDigits; ++i)
            text("0", 1);
        while (count > 0)
            text(&digits[--count], 1);
    }
    void decimal(unsigned long long value, int minimumDigits)
    {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 20);
        for (int i = count; i < minimumDigits; ++i)
            text("0", 1);
        while (count > 0)
            text(&digits[--count], 1);
    }
    const char* terminated()
    {
        buffer[used] = '\0';
        return buffer;
    }
    void writeTo(int fd)
    {
        buffer[used++] = '\n';
        const char* rest = buffer;
        while (used > 0) {
            const ssize_t written = ::write(fd, rest, used);
            if (written <= 0)
                return;
            rest += written;
            used -= size_t(written);
        }
    }

private:
    // Room for the longest report folder (2047 characters of UTF-8) and a file name.
    char buffer[8400];
    size_t used = 0;
};

void writeFrame(int fd, int index, void* pc)
{
    dl_find_object found {};
    const bool known = _dl_find_object(pc, &found) == 0 && found.dlfo_link_map;
    const unsigned long long address = reinterpret_cast<unsigned long long>(pc);
    const unsigned long long base = known ? static_cast<unsigned long long>(found.dlfo_link_map->l_addr) : 0;
    Line line;
    line.decimal(unsigned(index), 2);
    line.text(" pc=0x");
    line.hex(address, 1);
    line.text(" base=0x");
    line.hex(base, 1);
    line.text(" rva=0x");
    line.hex(address - base, 1);
    line.text(" ");
    if (known) {
        const char* name = found.dlfo_link_map->l_name;
        line.text(name && name[0] ? name : programPath, strnlen(name && name[0] ? name : programPath, 6144));
    }
    line.writeTo(fd);
}

void writeReportFile(const char* path, unsigned long code, void* const* frames, int frameCount)
{
    // Never through a link someone placed under the report's name; readable by the user only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    Line first;
    first.text("first-chance code=0x");
    first.hex(code, 8);
    first.text(" thread=");
    first.decimal(static_cast<unsigned long long>(syscall(SYS_gettid)), 1);
    first.text("; process exit determines whether unhandled");
    first.writeTo(fd);
    for (int i = 0; i < frameCount && i < MaximumFrames && frames[i]; ++i) {
        if (i > 0 && frames[i] == frames[i - 1])
            break;
        writeFrame(fd, i, frames[i]);
    }
    ::close(fd);
}

// A fault on a second thread while the first one's report is being written must not end the
// process under it: the report would be cut short. It waits for that report, at most 2 s.
void waitForReportInProgress()
{
    constexpr int StepNs = 1000000;
    constexpr int Steps = 2000;
    const timespec step { 0, StepNs };
    for (int i = 0; i < Steps && busy.load() != 0; ++i)
        nanosleep(&step, nullptr);
}

void onFault(int signalNumber, siginfo_t*, void*)
{
    void* frames[MaximumFrames + 2];
    const int count = backtrace(frames, MaximumFrames + 2);
    // The first two frames are this handler and the signal trampoline.
    writeReport(AccessViolation, frames + 2, count > 2 ? count - 2 : 0);
    waitForReportInProgress();
    // The process still dies by its signal: with the default action restored, the signal raised
    // here is delivered as the handler returns (a fault would also strike again).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
}

// The signal stack of one thread other than the first: mapped with an inaccessible page below it,
// so that even the handler running out of room cannot write into foreign memory, and given back
// when the thread ends.
class ThreadSignalStack
{
public:
    bool install()
    {
        if (mapping)
            return true;
        const size_t guard = size_t(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, guard + SignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        mprotect(memory, guard, PROT_NONE);
        stack_t stack {};
        stack.ss_sp = static_cast<char*>(memory) + guard;
        stack.ss_size = SignalStackBytes;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, guard + SignalStackBytes);
            return false;
        }
        mapping = memory;
        mappedBytes = guard + SignalStackBytes;
        return true;
    }
    ~ThreadSignalStack()
    {
        if (!mapping)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, mappedBytes);
    }

private:
    void* mapping = nullptr;
    size_t mappedBytes = 0;
};

bool hasSignalStack()
{
    stack_t current {};
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

} // namespace

bool guardCurrentThread()
{
    if (!handlerInstalled.load())
        return false;
    if (hasSignalStack())
        return true;
    thread_local ThreadSignalStack stack;
    return stack.install();
}

bool writeReport(unsigned long code, void* const* frames, int frameCount)
{
    int expected = 0;
    if (!busy.compare_exchange_strong(expected, 1))
        return false;
    const int number = sequence.fetch_add(1) + 1;
    bool written = false;
    if (number <= MaximumReports && directory[0]) {
        Line path;
        path.text(directory);
        path.text("/crash-");
        path.decimal(static_cast<unsigned long long>(getpid()), 1);
        path.text("-");
        path.decimal(static_cast<unsigned long long>(number), 1);
        path.text(".txt");
        writeReportFile(path.terminated(), code, frames, frameCount);
        written = true;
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
    const QByteArray program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toUtf8();
    std::memcpy(programPath, program.constData(), size_t(qMin<qsizetype>(program.size(), sizeof programPath - 1)));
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
