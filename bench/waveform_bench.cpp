// Waveform peak analysis throughput, in hours of audio per minute of wall time (counter
// "audioHoursPerMinute"; Google Benchmark prints it with a "/s" suffix: audio minutes per second): the bucket measuring alone on decoded float samples, and the whole
// analysis of an inline store (Qt's decoder, measuring, the peak file) on a 10-minute 48 kHz
// stereo WAV and a 10-minute AAC file. Run pinned to one core (taskset -c 2) for the one-core
// figure. Goal: a show's media (hours of it) analysed within minutes in the background.
#include "media/peakmeter.h"
#include "media/waveformstore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int Minutes = 10;

QString makeAudio(const QString& name, const QStringList& codec)
{
    static QTemporaryDir folder;
    const QString file = folder.filePath(name);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList { "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(Minutes * 60),
                                                         "-ac", "2" } + codec + QStringList { file });
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0 ? file : QString();
}

void measureOnly(benchmark::State& state)
{
    // One minute of 48 kHz stereo float per iteration.
    std::vector<float> samples(48000 * 2 * 60);
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] = float(std::sin(double(index) * 0.01));
    for (auto _ : state) {
        PeakMeter meter;
        Waveform waveform;
        meter.measure(samples.data(), qint64(samples.size() / 2), 2, 48000, QAudioFormat::Float, waveform);
        benchmark::DoNotOptimize(waveform.peaks.data());
    }
    // Iterations of one minute each: iterations per second equal hours per minute.
    state.counters["audioHoursPerMinute"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(measureOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void wholeAnalysis(benchmark::State& state, const QString& file)
{
    if (file.isEmpty()) {
        state.SkipWithError("no test audio");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir cache;
        WaveformStore store(nullptr, cache.path(), true);
        const QSharedPointer<Waveform> waveform = store.request(file);
        QEventLoop loop;
        QObject::connect(&store, &WaveformStore::updated, &loop, [&] {
            if (waveform->ready)
                loop.quit();
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        if (!waveform->ready)
            loop.exec();
        if (!waveform->ready || !waveform->error.isEmpty()) {
            state.SkipWithError("analysis failed");
            return;
        }
    }
    state.counters["audioHoursPerMinute"] = benchmark::Counter(double(state.iterations()) * Minutes, benchmark::Counter::kIsRate);
}

void wav(benchmark::State& state)
{
    static const QString file = makeAudio(QStringLiteral("tone.wav"), { "-c:a", "pcm_s16le" });
    wholeAnalysis(state, file);
}
BENCHMARK(wav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void aac(benchmark::State& state)
{
    static const QString file = makeAudio(QStringLiteral("tone.m4a"), { "-c:a", "aac", "-b:a", "192k" });
    wholeAnalysis(state, file);
}
BENCHMARK(aac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
