// The show program started as the tester starts its engine processes, with
// LUMORIN_STACK_REPORT_DIR naming a folder: an invalid access while it plays leaves one
// owner-only report in that folder, and the process still ends by the signal, so the tester
// counts a crash and not an exit.
#include "filemode.h"
#include "mediafixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString Program = QStringLiteral(LUMORIN_PROGRAM);
// The program's start and its first progress file, on a loaded two-core machine.
constexpr int StartDeadlineMs = 60000;

} // namespace

class ProgramCrashReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void faultWhilePlayingLeavesOneReport()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        FileMode::useCommonMask();
        const QDir root(work.path());
        QVERIFY(root.mkpath(QStringLiteral("clips")) && root.mkpath(QStringLiteral("crash")));
        QVERIFY(!MediaFixtures::videoWithAudio(QDir(root.filePath(QStringLiteral("clips")))).isEmpty());
        const QString report = root.filePath(QStringLiteral("benchmark.json"));
        const QString reports = root.filePath(QStringLiteral("crash"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LUMORIN_STACK_REPORT_DIR"), reports);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(work.path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(Program, { "--benchmark-media", root.filePath(QStringLiteral("clips")), "--benchmark-report", report,
                                 "--duration-ms", "60000", "--decode-only", "--no-preview", "--silent-local-audio" });
        QVERIFY(program.waitForStarted());
        // Playing once its first progress file is there.
        const QDeadlineTimer deadline(StartDeadlineMs);
        while (!QFile::exists(report + QStringLiteral(".progress")) && !deadline.hasExpired()
               && program.state() != QProcess::NotRunning)
            program.waitForFinished(50);
        QVERIFY2(program.state() == QProcess::Running, "the benchmark run did not get to play");

        QCOMPARE(::kill(pid_t(program.processId()), SIGSEGV), 0);
        const qint64 pid = program.processId();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), SIGSEGV);

        const QString name = QStringLiteral("crash-%1-1.txt").arg(pid);
        QCOMPARE(QDir(reports).entryList(QDir::Files), QStringList { name });
        QCOMPARE(FileMode::of(QDir(reports).filePath(name)), 0600);
        QFile written(QDir(reports).filePath(name));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.first().startsWith(QStringLiteral("first-chance code=0xc0000005 ")), qPrintable(lines.first()));
        static const QRegularExpression frame(QStringLiteral("^\\d\\d pc=0x[0-9a-f]+ base=0x[0-9a-f]+ rva=0x[0-9a-f]+ /"));
        QVERIFY2(frame.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    }
};

QTEST_GUILESS_MAIN(ProgramCrashReportTest)
#include "programcrashreport_test.moc"
