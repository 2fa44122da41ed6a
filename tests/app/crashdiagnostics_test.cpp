// Crash reports: a real invalid access in a child process leaves one report and still ends the
// process with the fault; reports are bounded per process.
#include "app/crashdiagnostics.h"
#include "platform/system/realtimethread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// Runs the callable in a forked child and returns its wait status.
template <typename Work>
int inChild(Work work)
{
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Writes to a page that allows no access: a real fault the compiler cannot reason away.
[[gnu::noinline]] void touchInvalidMemory()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// Recursion without end, each call holding a page of its own, until the thread's stack is gone.
[[gnu::noinline]] int exhaustStack(int depth)
{
    if (depth < 0)
        return 0;
    volatile char page[4096];
    page[0] = char(depth);
    return exhaustStack(depth + 1) + page[0];
}

QStringList reportLines(const QString& folder)
{
    const QStringList reports = QDir(folder).entryList({ QStringLiteral("crash-*-1.txt") });
    if (reports.size() != 1)
        return {};
    QFile report(QDir(folder).filePath(reports.first()));
    if (!report.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What addr2line makes of a report's frame line: the function at that place of its file.
QString functionOf(const QString& frameLine)
{
    static const QRegularExpression fields(QStringLiteral("rva=(0x[0-9a-f]+) (.+)$"));
    const QRegularExpressionMatch match = fields.match(frameLine);
    if (!match.hasMatch())
        return {};
    QProcess addr2line;
    addr2line.start(QStringLiteral("addr2line"), { QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), match.captured(2), match.captured(1) });
    if (!addr2line.waitForFinished(20000))
        return {};
    return QString::fromUtf8(addr2line.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class CrashDiagnosticsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void invalidAccessWritesAReportAndStillFaults()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        const int status = inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            touchInvalidMemory();
        });
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        const QStringList reports = QDir(path).entryList({ QStringLiteral("crash-*-1.txt") });
        QCOMPARE(reports.size(), 1);
        QFile report(QDir(path).filePath(reports.first()));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        QVERIFY(QRegularExpression(QStringLiteral("^first-chance code=0xc0000005 thread=\\d+; process exit determines whether unhandled$"))
                    .match(lines.first()).hasMatch());
        const QRegularExpression frame(QStringLiteral("^\\d\\d pc=0x[0-9a-f]+ base=0x[0-9a-f]+ rva=0x[0-9a-f]+ "));
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(frame.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QVERIFY(lines.size() - 1 <= CrashDiagnostics::MaximumFrames);
    }

    // The report leads to the code that faulted, is the user's alone, and the process still
    // dies by the signal when it was sent rather than caused.
    void reportNamesTheFaultingFunction()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        const int status = inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            touchInvalidMemory();
        });
        QVERIFY(WIFSIGNALED(status));
        const QStringList lines = reportLines(path);
        QVERIFY(lines.size() >= 2);
        QStringList functions;
        for (int i = 1; i < lines.size() && i <= 3; ++i)
            functions << functionOf(lines.at(i));
        QVERIFY2(functions.join(QLatin1Char(' ')).contains(QStringLiteral("touchInvalidMemory")), qPrintable(functions.join(QLatin1Char('|'))));
        const QStringList reports = QDir(path).entryList({ QStringLiteral("crash-*-1.txt") });
        // Group and others get nothing.
        QCOMPARE(QFileInfo(QDir(path).filePath(reports.first())).permissions() & 0x0077, QFileDevice::Permissions());
    }

    // A thread that used up its own stack can only be reported from a stack of its own: every
    // long-lived thread gets one when it names itself at its start.
    void stackOverflowOnANamedThreadIsReported()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        const int status = inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            std::thread worker([] {
                nameCurrentThread("Overflow");
                exhaustStack(0);
            });
            worker.join();
        });
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        const QStringList lines = reportLines(path);
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('|'))));
        QStringList functions;
        for (int i = 1; i < lines.size() && i <= 4; ++i)
            functions << functionOf(lines.at(i));
        QVERIFY2(functions.join(QLatin1Char(' ')).contains(QStringLiteral("exhaustStack")), qPrintable(functions.join(QLatin1Char('|'))));
    }

    // Without the handler a thread gets no signal stack; with it, one per thread, kept for the
    // thread's life.
    void signalStackOnlyWithTheHandler()
    {
        const int without = inChild([] {
            std::thread worker([] { _exit(CrashDiagnostics::guardCurrentThread() ? 1 : 0); });
            worker.join();
        });
        QCOMPARE(WEXITSTATUS(without), 0);
        QTemporaryDir folder;
        const QString path = folder.path();
        const int with = inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            std::thread worker([] {
                const bool first = CrashDiagnostics::guardCurrentThread();
                stack_t mine {};
                sigaltstack(nullptr, &mine);
                const bool again = CrashDiagnostics::guardCurrentThread();
                stack_t still {};
                sigaltstack(nullptr, &still);
                _exit(first && again && !(mine.ss_flags & SS_DISABLE) && mine.ss_sp == still.ss_sp ? 0 : 1);
            });
            worker.join();
        });
        QCOMPARE(WEXITSTATUS(with), 0);
    }

    void sentSignalStillEndsTheProcess()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        const int status = inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            raise(SIGSEGV);
            _exit(3);
        });
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        QCOMPARE(QDir(path).entryList({ QStringLiteral("crash-*.txt") }).size(), 1);
    }

    // A link planted under the name the report takes is not followed: the file it points at
    // keeps its content.
    void plantedLinkIsNotFollowed()
    {
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString victim = QDir(elsewhere.path()).filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        int ready[2];
        QVERIFY(pipe(ready) == 0);
        const QString path = folder.path();
        const pid_t child = fork();
        if (child == 0) {
            char go = 0;
            if (::read(ready[0], &go, 1) != 1)
                _exit(4);
            CrashDiagnostics::installFromEnvironment(path);
            void* frames[] = { reinterpret_cast<void*>(&touchInvalidMemory) };
            CrashDiagnostics::writeReport(0xc0000005UL, frames, 1);
            _exit(0);
        }
        const QString reportName = QDir(path).filePath(QStringLiteral("crash-%1-1.txt").arg(child));
        const bool planted = QFile::link(victim, reportName);
        const char go = 1;
        QCOMPARE(::write(ready[1], &go, 1), ssize_t(1));
        int status = 0;
        waitpid(child, &status, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        QVERIFY(planted);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }

    void atMost32ReportsPerProcess()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            void* frames[] = { reinterpret_cast<void*>(&touchInvalidMemory) };
            for (int i = 0; i < 40; ++i)
                CrashDiagnostics::writeReport(0xc0000005UL, frames, 1);
        });
        const QStringList reports = QDir(path).entryList({ QStringLiteral("crash-*.txt") });
        QCOMPARE(reports.size(), CrashDiagnostics::MaximumReports);
        QVERIFY(QDir(path).entryList({ QStringLiteral("crash-*-33.txt") }).isEmpty());
    }

    // A fault while another thread's report is being written waits for that report before the
    // process ends, so the report is not cut short.
    void faultDuringAReportWaitsForIt()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        const QByteArray finished = QDir(path).filePath(QStringLiteral("report-finished")).toLocal8Bit();
        const int status = inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            CrashDiagnostics::busy.store(1);
            std::thread writer([&] {
                usleep(300000);
                ::close(::open(finished.constData(), O_CREAT | O_WRONLY, 0600));
                CrashDiagnostics::busy.store(0);
            });
            touchInvalidMemory();
            writer.join();
        });
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        QVERIFY(QFile::exists(QString::fromLocal8Bit(finished)));
    }

    void aReportInProgressDropsTheOther()
    {
        QTemporaryDir folder;
        const QString path = folder.path();
        inChild([&] {
            CrashDiagnostics::installFromEnvironment(path);
            CrashDiagnostics::busy.store(1);
            void* frames[] = { nullptr };
            _exit(CrashDiagnostics::writeReport(0xc0000005UL, frames, 0) ? 1 : 0);
        });
        QVERIFY(QDir(path).entryList({ QStringLiteral("crash-*.txt") }).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CrashDiagnosticsTest)
#include "crashdiagnostics_test.moc"
