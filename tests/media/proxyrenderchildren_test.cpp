#include "media/proxyrender.h"
#include "testmain.h"

#include "engine/engine.h"
#include "generatedmedia.h"
#include "mediafixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// A program killed while it renders a proxy takes its ffmpeg with it: no render goes on
// writing into the cache for a program that no longer exists. The program here is this test
// run again with --render-until-killed, which starts a render of a long cue and waits; its
// ffmpeg reads the picture at the picture's own pace, so the render is still running when the
// program is killed.

namespace {

const char* const RenderMode = "--render-until-killed";

// The stat line of a process: "pid (name) state parent ..."; the name may hold anything.
struct ProcessState
{
    QByteArray name;
    char state = 0;
    qint64 parent = 0;
};

ProcessState stateOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return ProcessState();
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return ProcessState();
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 2)
        return ProcessState();
    return ProcessState { line.mid(open + 1, close - open - 1), rest.at(0).at(0), rest.at(1).toLongLong() };
}

qint64 childNamed(qint64 parent, const QByteArray& name)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const ProcessState process = stateOf(pid);
        if (process.parent == parent && process.name == name)
            return pid;
    }
    return 0;
}

// A zombie has ended; only its parent has not yet collected it.
bool running(qint64 pid, const QByteArray& name)
{
    const ProcessState process = stateOf(pid);
    return process.name == name && process.state != 'Z' && process.state != 'X';
}

qint64 renderFileBytes(const QString& cache)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(cache).entryInfoList({ QStringLiteral("render-*") }, QDir::Files))
        bytes += file.size();
    return bytes;
}

int renderUntilKilled(int argc, char** argv)
{
    QApplication application(argc, argv);
    const auto track = [](const char* kind, const char* path) {
        return QJsonObject { { "id", kind }, { "kind", kind }, { "mediaPath", QString::fromLocal8Bit(path) }, { "settings", QJsonObject() } };
    };
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "linked-cue" }, { "linked", true }, { "durationMs", 120000 },
                                             { "mediaTracks", QJsonArray { track("video", argv[2]), track("audio", argv[3]) } } } };
    ProxyRender render(engine);
    QObject::connect(&render, &ProxyRender::finished, &application, [&] { application.exit(2); });
    return render.start() ? application.exec() : 1;
}

} // namespace

class ProxyRenderChildrenTest : public QObject
{
    Q_OBJECT

private slots:
    void theRenderEndsWithAKilledProgram();
};

void ProxyRenderChildrenTest::theRenderEndsWithAKilledProgram()
{
    QTemporaryDir media;
    QTemporaryDir cache;
    QVERIFY(media.isValid() && cache.isValid());
    const QString picture = QDir(media.path()).filePath(QStringLiteral("picture.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=120", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", picture }));
    const QString tone = GeneratedMedia::tone(media.path(), QStringLiteral("tone.wav"), 440, 1.0, 0.5);
    QVERIFY(!tone.isEmpty());
    const QString tools = QDir(media.path()).filePath(QStringLiteral("real-time-tools"));
    QVERIFY(QDir().mkpath(tools));
    QFile script(QDir(tools).filePath(QStringLiteral("ffmpeg")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec " + QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toUtf8() + " -readrate 1 \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMORIN_PROXY_CACHE"), cache.path());
    environment.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(RenderMode), picture, tone });
    QVERIFY(program.waitForStarted());
    qint64 ffmpeg = 0;
    // What a failed check would leave behind is ended here, by its id.
    const auto cleanup = qScopeGuard([&] {
        if (ffmpeg > 0 && running(ffmpeg, "ffmpeg"))
            ::kill(pid_t(ffmpeg), SIGKILL);
    });

    const bool writing = QTest::qWaitFor(
        [&] {
            ffmpeg = childNamed(program.processId(), "ffmpeg");
            return ffmpeg > 0 && renderFileBytes(cache.path()) > 0;
        },
        120000);
    QVERIFY2(writing, "the render never started writing");

    program.kill();
    QVERIFY(program.waitForFinished(10000));
    QVERIFY2(QTest::qWaitFor([&] { return !running(ffmpeg, "ffmpeg"); }, 10000), "ffmpeg outlived the program that started it");
}

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    if (argc == 4 && qstrcmp(argv[1], RenderMode) == 0)
        return renderUntilKilled(argc, argv);
    QApplication application(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::run<ProxyRenderChildrenTest>(argc, argv);
}

#include "proxyrenderchildren_test.moc"
