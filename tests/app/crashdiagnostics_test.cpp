// Crash reports: a real invalid access in a child process leaves one report and still ends the
// process with the fault; reports are bounded per process.
#include "app/crashdiagnostics.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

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
