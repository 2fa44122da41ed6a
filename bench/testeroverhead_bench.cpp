// The tester's own cost beside its engine's: one case played by the real engine copy the tester
// starts (a 1080p25 clip to the stand-in NDI runtime, with its receiver engine), supervised as in
// a run (a step every 250 ms, a resource sample every 5 s). Tester CPU time is this process's
// user and system time over the case; engine CPU time is that of the engine processes, reaped.
// Goal: the tester under 2 % of the engines. The case lasts LUMORIN_TESTER_CASE_SECONDS (60
// unless set).
//
// A plain program: the tester drives real processes, which no benchmark loop can repeat cheaply.
#include "tester/benchmarkrun.h"
#include "tester/enginearguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString makeClip(const QDir& folder, int length)
{
    const QString path = folder.filePath(QStringLiteral("clip 1080p25.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 { "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(length), "-f", "lavfi", "-i",
                   QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(length), "-c:v", "libx264",
                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path });
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0 ? path : QString();
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    const int caseSeconds = qEnvironmentVariableIntValue("LUMORIN_TESTER_CASE_SECONDS") > 0
        ? qEnvironmentVariableIntValue("LUMORIN_TESTER_CASE_SECONDS")
        : 60;
    QTemporaryDir folder;
    const QString clip = makeClip(QDir(folder.path()), caseSeconds + 20);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    TestCase testCase;
    testCase.name = QStringLiteral("1080p25 clip to NDI");
    testCase.kind = CaseKind::ndi;
    testCase.args = EngineArguments::ndiWithAudio({ 1920, 1080, 25 }, caseSeconds) + QStringList{ "--media", clip };
    testCase.receiver = true;
    testCase.audio = true;
    testCase.seconds = caseSeconds;

    QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    system.insert(QStringLiteral("NDI_RUNTIME_DIR_V6"), QStringLiteral(LUMORIN_NDI_STANDIN));
    MachineProbe probe;
    BenchmarkRun run(probe);
    run.setEnvironment(system);
    BenchmarkRun::CaseEnd end;
    QObject::connect(&run, &BenchmarkRun::caseEnded, [&end](const BenchmarkRun::CaseEnd& ended) { end = ended; });
    QObject::connect(&run, &BenchmarkRun::finished, &application, &QCoreApplication::quit);

    const double testerBefore = cpuSeconds(RUSAGE_SELF);
    const double enginesBefore = cpuSeconds(RUSAGE_CHILDREN);
    if (!run.begin({ testCase }, { QStringLiteral(LUMORIN_ENGINE), folder.path(), caseSeconds, false })) {
        std::fprintf(stderr, "the run did not start: %s\n", qPrintable(run.lastError()));
        return 1;
    }
    application.exec();
    const double tester = cpuSeconds(RUSAGE_SELF) - testerBefore;
    const double engines = cpuSeconds(RUSAGE_CHILDREN) - enginesBefore;

    std::printf("one %d s case (%s), %lld resource samples, ended: %s\n", caseSeconds, qPrintable(testCase.name),
                qint64(end.resourceSamples.size()), end.abortReason.isEmpty() ? "normally" : qPrintable(end.abortReason));
    std::printf("%-28s %8.3f s CPU\n", "tester (this process)", tester);
    std::printf("%-28s %8.3f s CPU (sender %.3f s, receiver %.3f s at their last reading)\n", "engines (reaped)", engines,
                end.sender.cpuSeconds, end.receiver.cpuSeconds);
    const double share = engines > 0 ? 100.0 * tester / engines : 0;
    std::printf("%-28s %8.3f %% (goal < 2 %%)\n", "tester / engines", share);
    return end.abortReason.isEmpty() && engines > 0 ? 0 : 1;
}
