// Proxy render speed as a multiple of real time (counter "realTime", printed with a "/s"
// suffix: composition seconds per second): a 10 s linked cue of a
// 1280 x 720 25 fps H.264 picture and a stereo WAV at an offset, rendered to ProRes 4444 and
// 24-bit PCM, beside ffmpeg doing only the decoding of the same two files. The difference is
// what the filter graph and the encoders cost. Goal: at least real time on a show machine, so
// that a cue is ready again within its own length.
#include "engine/engine.h"
#include "media/proxyrender.h"

#include <QApplication>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Seconds = 10;

struct Sources
{
    QString picture;
    QString sound;
};

QString make(const QTemporaryDir& folder, const QString& name, const QStringList& arguments)
{
    const QString file = folder.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList { "-loglevel", "error", "-y" } + arguments + QStringList { file });
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0 ? file : QString();
}

const Sources& sources()
{
    static QTemporaryDir folder;
    static const Sources made {
        make(folder, QStringLiteral("picture.mp4"),
             { "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1280x720:rate=25:duration=%1").arg(Seconds), "-c:v", "libx264",
               "-pix_fmt", "yuv420p" }),
        make(folder, QStringLiteral("sound.wav"),
             { "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(Seconds - 2), "-ac", "2" }),
    };
    return made;
}

void render(benchmark::State& state)
{
    const Sources& files = sources();
    if (files.picture.isEmpty() || files.sound.isEmpty()) {
        state.SkipWithError("no test media");
        return;
    }
    QTemporaryDir cache;
    qputenv("LUMORIN_PROXY_CACHE", cache.path().toUtf8());
    for (auto _ : state) {
        Engine engine;
        engine.cues = QJsonArray { QJsonObject {
            { "id", "bench" }, { "linked", true }, { "audioMode", "Stereo" }, { "durationMs", Seconds * 1000 },
            { "mediaTracks", QJsonArray { QJsonObject { { "kind", "video" }, { "mediaPath", files.picture } },
                                          QJsonObject { { "kind", "audio" }, { "mediaPath", files.sound }, { "offsetMs", 2000 } } } } } };
        QString error;
        if (!ProxyRender::create(engine, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    state.counters["realTime"] = benchmark::Counter(double(state.iterations()) * Seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(render)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void decodeOnly(benchmark::State& state)
{
    const Sources& files = sources();
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), { "-loglevel", "error", "-nostdin", "-threads", "2", "-i", files.picture, "-threads", "2",
                                                 "-i", files.sound, "-map", "0:v", "-map", "1:a", "-f", "null", "-" });
        if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg decode failed");
            return;
        }
    }
    state.counters["realTime"] = benchmark::Counter(double(state.iterations()) * Seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(decodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
