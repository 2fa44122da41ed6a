// The embedded audio path at show load: 16 sources of 8 channels, each with two effects,
// pushed and mixed in 480-frame (10 ms) blocks as an output's audio thread does. The
// "realtime" counter is seconds of audio mixed per second of one core; the goal is 200 or more.
#include "output/embeddedaudiomixer.h"
#include "selfcheck/floataudiobuffer.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <vector>

namespace {

constexpr int Sources = 16;
constexpr int Channels = 8;
constexpr int BlockFrames = 480;

QJsonObject effect(const char* type, QJsonObject parameters)
{
    parameters.insert("type", type);
    parameters.insert("schemaVersion", 2);
    return parameters;
}

// The pairs a show typically carries; chain -1 cycles through the first four over the
// sources, chain 4 runs none (the mixer alone).
QJsonArray effectPair(int pair)
{
    switch (pair) {
    case 0:
        return {effect("lowpass", {{"cutoffHz", 8000}}), effect("compressor", {})};
    case 1:
        return {effect("highpass", {{"cutoffHz", 120}}), effect("limiter", {})};
    case 2:
        return {effect("delay", {{"mixPct", 30}}), effect("distortion", {{"driveDb", 6}, {"mixPct", 20}})};
    case 4:
        return {};
    default:
        return {effect("reverb", {{"mixPct", 25}}), effect("lowpass", {{"cutoffHz", 12000}, {"slopeDb", 6}})};
    }
}

void mixSixteenSources(benchmark::State& state)
{
    const int chain = int(state.range(0));
    EmbeddedAudioMixer mixer;
    mixer.channels = Channels;
    QJsonArray sources;
    QStringList ids;
    for (int s = 0; s < Sources; ++s) {
        const QString id = QStringLiteral("run%1:track").arg(s);
        ids << id;
        sources.append(QJsonObject{{"id", id},
                                   {"gainDb", -12},
                                   {"settings", QJsonObject{{"inMs", 0}}},
                                   {"audioEffects", effectPair(chain < 0 ? s % 4 : chain)}});
    }
    mixer.setSources(sources);
    QList<float> samples(BlockFrames * Channels);
    for (int f = 0; f < BlockFrames; ++f) {
        for (int c = 0; c < Channels; ++c)
            samples[f * Channels + c] = float(0.5 * std::sin(0.03 * (f + 7 * c)));
    }
    const QAudioBuffer buffer = SelfCheck::floatAudioBuffer(samples, Channels, 0);
    QList<float> out;
    out.reserve(BlockFrames * Channels);
    qint64 block = 0;
    for (auto _ : state) {
        const qint64 startMs = block * 10;
        for (const QString& id : ids)
            mixer.push(id, buffer, startMs);
        mixer.setSources(sources);
        mixer.renderInto(startMs * 48, BlockFrames, true, out);
        benchmark::DoNotOptimize(out.constData());
        ++block;
    }
    state.counters["realtime"] = benchmark::Counter(0.01 * double(block), benchmark::Counter::kIsRate);
    state.counters["missing"] = double(mixer.missingSamples);
}

// One effect type alone over the same load (16 sources of 8 channels), without the mixer: shows
// where the time of a pair goes. Effects 0..6: 12 dB low-pass, 6 dB low-pass, compressor,
// limiter, delay, reverb, distortion.
QJsonObject singleEffect(int kind)
{
    switch (kind) {
    case 0:
        return effect("lowpass", {{"cutoffHz", 8000}});
    case 1:
        return effect("lowpass", {{"cutoffHz", 12000}, {"slopeDb", 6}});
    case 2:
        return effect("compressor", {});
    case 3:
        return effect("limiter", {});
    case 4:
        return effect("delay", {{"mixPct", 30}});
    case 5:
        return effect("reverb", {{"mixPct", 25}});
    default:
        return effect("distortion", {{"driveDb", 6}, {"mixPct", 20}});
    }
}

void processOneEffect(benchmark::State& state)
{
    std::vector<AudioEffects> chains(Sources);
    for (AudioEffects& chain : chains)
        chain.prepare(QJsonArray{singleEffect(int(state.range(0)))});
    std::vector<float> source(BlockFrames * Channels);
    for (int f = 0; f < BlockFrames; ++f) {
        for (int c = 0; c < Channels; ++c)
            source[f * Channels + c] = float(0.5 * std::sin(0.03 * (f + 7 * c)));
    }
    std::vector<float> block(source.size());
    qint64 blocks = 0;
    for (auto _ : state) {
        for (AudioEffects& chain : chains) {
            std::copy(source.begin(), source.end(), block.begin());
            chain.process(block.data(), BlockFrames, Channels);
            benchmark::DoNotOptimize(block.data());
        }
        ++blocks;
    }
    state.counters["realtime"] = benchmark::Counter(0.01 * double(blocks), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(processOneEffect)
    ->DenseRange(0, 6)
    ->ArgName("effect")
    ->UseRealTime();
BENCHMARK(mixSixteenSources)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->ArgName("chain")->UseRealTime();

BENCHMARK_MAIN();
