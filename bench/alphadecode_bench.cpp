// Our own decoding of movies with alpha, per picture of a 1080p25 ProRes 4444 movie: decode,
// 12-bit YUV with alpha to premultiplied ARGB, as steady playback asks for it (with the read-ahead
// the follower does between requests) and for scattered seeks. Goal: steady pictures well inside
// a frame period (40 ms) on a show machine, since the player decodes the same movie alongside.
#include "video/alphavideodecoder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 FrameUs = 40000;
constexpr int Frames = 50;

const QString& movie()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("overlay1080.mov"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=size=1920x1080:rate=25:duration=2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X/8'",
                      "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", file});
        const bool made = ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0;
        return made ? file : QString();
    }();
    return path;
}

// Requests the picture of every `step`-th frame, round the movie, once per iteration; with
// `readAhead` the follower reads ahead between requests as it does in playback. False when
// there is no movie to decode.
bool decodePictures(benchmark::State& state, int step, bool readAhead)
{
    AlphaVideoDecoder decoder;
    if (movie().isEmpty() || !decoder.open(movie())) {
        state.SkipWithError("no test movie");
        return false;
    }
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.pictureAt(frame * FrameUs));
        if (readAhead)
            decoder.readAhead();
        frame = (frame + step) % Frames;
    }
    return true;
}

void steadyPlayback(benchmark::State& state)
{
    if (decodePictures(state, 1, true))
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(steadyPlayback)->Unit(benchmark::kMillisecond);

void scatteredSeeks(benchmark::State& state)
{
    decodePictures(state, 29, false);
}
BENCHMARK(scatteredSeeks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
