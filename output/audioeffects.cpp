/*
 * Runs a chain of audio effects in place over interleaved float blocks. prepare() turns JSON
 * records into Effect values with their coefficients and delay lines ready, and process() sends
 * the whole block through one effect after another, so each works on the output of the one before.
 * Filter memories, envelopes, gains and delay lines live in the Effect and carry over between
 * blocks, which is why the chain is rebuilt only when the records change. Samples are read through
 * input() and written through finiteOrZero(), so a NaN or infinity in the block becomes 0 instead
 * of entering that state.
 */
#include "output/audioeffects.h"

#include "output/fastaudiomath.h"

#include "video/effectparameters.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace {

// Delay lines reserve this many floats per position whatever the block's channel count, so a
// line's pointer moves by Slots per frame while the sample pointer moves by N.
constexpr int Slots = AudioEffects::MaximumChannels;
// Below this a state is treated as silence, so decaying tails never turn into denormals.
constexpr double FlushLevel = 1e-20;

using FastAudioMath::choose;
using FastAudioMath::finiteOrZero;

// The cast selects the FastAudioMath overload; without it this function would call itself.
// Converting before the test also catches doubles too large for a float.
float finiteOrZero(double v)
{
    return finiteOrZero(float(v));
}

// A value of a line, checked as the float it is stored as: a huge but finite double that
// overflows to infinity would otherwise circulate in a feedback loop for ever.
float flush(double v)
{
    // The comparison is negated so that a NaN, for which every comparison is false, goes on to
    // finiteOrZero() and becomes 0 there.
    return FastAudioMath::keepIf(!(std::fabs(v) < FlushLevel), finiteOrZero(float(v)));
}

double input(float s)
{
    return finiteOrZero(s);
}

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

// A missing or non-numeric field reads as 0. For a decibel field that means a factor of 10^0 = 1,
// but a field used as a divisor, such as "q" or "ratio", has to be present and non-zero.
double number(const QJsonObject& record, const char* key)
{
    return record.value(QString::fromLatin1(key)).toDouble(0.0);
}

// Largest magnitude of the frame's finite samples: dynamics link all channels of a frame.
template <int N>
double framePeak(const float* frame)
{
    float peak = 0.0f;
    for (int c = 0; c < N; ++c) {
        // A NaN or infinite sample counts as silence here, so it can't push the envelope or gain
        // to a value that would never recover.
        const float magnitude = std::fabs(finiteOrZero(frame[c]));
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

AudioEffects::Kind kindOf(const QString& type)
{
    using Kind = AudioEffects::Kind;
    static const QList<std::pair<QString, Kind>> kinds = {
        {QStringLiteral("lowpass"), Kind::Lowpass},       {QStringLiteral("highpass"), Kind::Highpass},
        {QStringLiteral("compressor"), Kind::Compressor}, {QStringLiteral("limiter"), Kind::Limiter},
        {QStringLiteral("delay"), Kind::Delay},           {QStringLiteral("reverb"), Kind::Reverb},
        {QStringLiteral("distortion"), Kind::Distortion},
    };
    for (const auto& [name, kind] : kinds) {
        if (name == type)
            return kind;
    }
    // An unknown type still gets a place in the chain, but process() leaves the samples untouched
    // for it.
    return Kind::Other;
}

// Per-frame coefficient of an exponential approach: after the given time the remaining distance
// has shrunk to 1/e, about 37 %. At 48000 frames per second, 10 ms is 480 frames and gives
// exp(-1/480), about 0.9979. A time of 0 gives 0, an immediate jump.
double smoothing(double milliseconds)
{
    return std::exp(-1.0 / (milliseconds * 0.001 * AudioEffects::SampleRate));
}

// The low-pass and high-pass biquads of the Audio EQ Cookbook, plus the one-pole smoother
// used at 6 dB per octave.
void prepareFilter(AudioEffects::Effect& effect, const QJsonObject& record)
{
    // Cutoff as an angle per sample: at 48000 frames per second, 12000 Hz gives pi/2.
    const double w0 = 2.0 * std::numbers::pi * number(record, "cutoffHz") / AudioEffects::SampleRate;
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * number(record, "q"));
    const double a0 = 1.0 + alpha;
    effect.onePole = 1.0 - std::exp(-w0);
    // Only a slope of exactly 6 selects the one-pole path; any other value uses the biquad.
    effect.firstOrder = number(record, "slopeDb") == 6.0;
    if (effect.kind == AudioEffects::Kind::Lowpass) {
        // The coefficients are divided by a0 here, once, so the sample loop needs no division.
        effect.b0 = effect.b2 = (1.0 - cs) / (2.0 * a0);
        effect.b1 = (1.0 - cs) / a0;
    } else {
        effect.b0 = effect.b2 = (1.0 + cs) / (2.0 * a0);
        effect.b1 = -(1.0 + cs) / a0;
    }
    effect.a1 = -2.0 * cs / a0;
    effect.a2 = (1.0 - alpha) / a0;
}

// Freeverb-style tank: four damped combs into two all-passes, lengths scaled by room size.
void prepareReverb(AudioEffects::Effect& effect, const QJsonObject& record)
{
    // Even 100 % damping stays at 0.95, so at least 5 % of each comb's output still passes its
    // damping filter and the tail doesn't freeze.
    effect.damping = number(record, "dampingPct") / 100.0 * 0.95;
    // The base lengths are counts at 44100 Hz, converted here to 48000. A room of 50 % gives a
    // scale of 1.0 * 1.0884, so the first comb becomes 1695 positions long; 0 % halves the lengths
    // and 100 % makes them half as long again.
    const double scale = (number(record, "roomPct") / 100.0 + 0.5) * 48000.0 / 44100.0;
    const double decayFrames = number(record, "decaySeconds") * AudioEffects::SampleRate;
    static constexpr int combBase[4] = {1557, 1617, 1491, 1422};
    for (int k = 0; k < 4; ++k) {
        effect.combs[k].allocate(roundHalfAway(combBase[k] * scale));
        // Each pass through a comb takes `length` frames, so this gain makes the loop fall to
        // 0.001, or -60 dB, after decayFrames. With 1695 positions and 2 s (96000 frames) it is
        // 0.001^0.01766, about 0.885. Longer combs get a lower gain, so all four fade at the same
        // rate.
        effect.combs[k].feedback = std::pow(0.001, effect.combs[k].length / decayFrames);
    }
    effect.allpasses[0].allocate(roundHalfAway(225 * scale));
    effect.allpasses[1].allocate(roundHalfAway(556 * scale));
    const double preDelayMs = number(record, "preDelayMs");
    // The line is allocated only for a positive pre-delay; runReverb() reads its length to choose
    // the loop with or without it.
    if (preDelayMs > 0.0)
        effect.preDelay.allocate(roundHalfAway(48.0 * preDelayMs));
}

AudioEffects::Effect prepareEffect(const QJsonObject& record)
{
    AudioEffects::Effect effect;
    effect.type = record.value(QStringLiteral("type")).toString();
    effect.kind = kindOf(effect.type);
    effect.mix = number(record, "mixPct") / 100.0;
    // 0 dB gives exactly 1.0, which the equality test in bypassed() relies on.
    effect.output = std::pow(10.0, number(record, "outputDb") / 20.0);
    switch (effect.kind) {
    case AudioEffects::Kind::Lowpass:
    case AudioEffects::Kind::Highpass:
        prepareFilter(effect, record);
        break;
    case AudioEffects::Kind::Compressor:
        effect.threshold = std::pow(10.0, number(record, "thresholdDb") / 20.0);
        // Share of the overshoot to remove, in the log domain: a ratio of 4 gives 0.75, and a
        // ratio of 1 gives 0, which leaves the level alone.
        effect.slope = 1.0 - 1.0 / number(record, "ratio");
        effect.attack = smoothing(number(record, "attackMs"));
        effect.release = smoothing(number(record, "releaseMs"));
        break;
    case AudioEffects::Kind::Limiter:
        effect.threshold = std::pow(10.0, number(record, "ceilingDb") / 20.0);
        effect.release = smoothing(number(record, "releaseMs"));
        break;
    case AudioEffects::Kind::Delay:
        // 48 frames per millisecond: 250 ms becomes 12000 positions.
        effect.delay.allocate(roundHalfAway(48.0 * number(record, "timeMs")));
        effect.delay.feedback = number(record, "feedbackPct") / 100.0;
        break;
    case AudioEffects::Kind::Reverb:
        prepareReverb(effect, record);
        break;
    case AudioEffects::Kind::Distortion:
        effect.drive = std::pow(10.0, number(record, "driveDb") / 20.0);
        break;
    case AudioEffects::Kind::Other:
        break;
    }
    return effect;
}

// Delay, reverb and distortion at 0 % wet and unity output would pass the signal unchanged;
// skipping them keeps the block bit-identical and their lines frozen.
bool bypassed(const AudioEffects::Effect& effect)
{
    // Filters and dynamics are left out because their loops don't use `mix`; a wet share of 0
    // there doesn't mean an unchanged signal.
    const bool wetOnly = effect.kind == AudioEffects::Kind::Delay || effect.kind == AudioEffects::Kind::Reverb
        || effect.kind == AudioEffects::Kind::Distortion;
    return wetOnly && effect.mix == 0.0 && effect.output == 1.0;
}

// Every effect loop is compiled once per channel count, so the loops over a frame's channels
// unroll and, with the channels of a frame side by side in the block and in every line, run as
// vector operations across the channels. Per channel the order of the operations is that of a
// plain sample-by-sample loop, so the results do not depend on the block size.
template <typename Run>
void forChannels(int channels, Run&& run)
{
    switch (channels) {
    case 1: run(std::integral_constant<int, 1>()); break;
    case 2: run(std::integral_constant<int, 2>()); break;
    case 3: run(std::integral_constant<int, 3>()); break;
    case 4: run(std::integral_constant<int, 4>()); break;
    case 5: run(std::integral_constant<int, 5>()); break;
    case 6: run(std::integral_constant<int, 6>()); break;
    case 7: run(std::integral_constant<int, 7>()); break;
    default: run(std::integral_constant<int, 8>()); break;
    }
}

// The filter loops are specialised per shape so the per-sample work carries no branches; the
// state lives in locals for the block and is stored back once.
template <int N, bool FirstOrder, bool Lowpass>
void runFilterShape(AudioEffects::Effect& e, float* samples, int frames)
{
    double z1[N];
    double z2[N];
    std::copy(e.z1, e.z1 + N, z1);
    std::copy(e.z2, e.z2 + N, z2);
    const double b0 = e.b0, b1 = e.b1, b2 = e.b2, a1 = e.a1, a2 = e.a2, onePole = e.onePole;
    for (int f = 0; f < frames; ++f) {
        float* frame = samples + qsizetype(f) * N;
        for (int c = 0; c < N; ++c) {
            const double x = input(frame[c]);
            double y;
            if constexpr (FirstOrder) {
                // z1 holds the low-passed signal, and the high-pass is what remains after
                // subtracting it, so the two shapes add up to the input.
                z1[c] += onePole * (x - z1[c]);
                y = Lowpass ? z1[c] : x - z1[c];
            } else {
                // Transposed direct form II: the order matters, because z1 must take the old z2
                // before z2 is overwritten, and both need the new y.
                y = b0 * x + z1[c];
                z1[c] = b1 * x - a1 * y + z2[c];
                z2[c] = b2 * x - a2 * y;
            }
            frame[c] = finiteOrZero(y);
        }
    }
    std::copy(z1, z1 + N, e.z1);
    std::copy(z2, z2 + N, e.z2);
}

template <int N>
void runFilter(AudioEffects::Effect& e, float* samples, int frames)
{
    const bool lowpass = e.kind == AudioEffects::Kind::Lowpass;
    if (e.firstOrder)
        lowpass ? runFilterShape<N, true, true>(e, samples, frames) : runFilterShape<N, true, false>(e, samples, frames);
    else
        lowpass ? runFilterShape<N, false, true>(e, samples, frames) : runFilterShape<N, false, false>(e, samples, frames);
}

// Dynamics run in spans of frames: the level follower is one serial recurrence per frame, and
// what follows from it (the gain curve, the gain applied to every channel) runs as loops over
// the span that vectorise.
constexpr int DynamicsSpan = 256;

template <int N>
void runCompressor(AudioEffects::Effect& e, float* samples, int frames)
{
    // The curve (threshold / envelope)^slope as 2^(slope (log2 threshold - log2 envelope)).
    const double logThreshold = std::log2(e.threshold);
    // Locals spare the compiler from assuming that writing a sample could change a field of the
    // effect.
    const double threshold = e.threshold, slope = e.slope, attack = e.attack, release = e.release;
    const double output = e.output;
    double envelopes[DynamicsSpan];
    double gains[DynamicsSpan];
    for (int begin = 0; begin < frames; begin += DynamicsSpan) {
        const int count = std::min(DynamicsSpan, frames - begin);
        float* span = samples + qsizetype(begin) * N;
        // The envelope continues from the previous span and block, so cutting the audio into
        // pieces doesn't restart attack or release.
        double envelope = e.envelope;
        for (int f = 0; f < count; ++f) {
            const double peak = framePeak<N>(span + f * N);
            const double coefficient = peak > envelope ? attack : release;
            // Moves the envelope towards the peak and keeps `coefficient` of the distance: from 0
            // to a peak of 1 with 0.9 it reaches 0.1, then 0.19.
            envelope = peak + coefficient * (envelope - peak);
            envelopes[f] = envelope;
        }
        e.envelope = envelope;
        for (int f = 0; f < count; ++f) {
            // Worked in logs: with a threshold of 0.1, an envelope of 1.0 and a slope of 0.75, the
            // gain is 0.1^0.75, about 0.178 or -15 dB, so 20 dB above the threshold become 5. The
            // curve is computed for quiet frames too, but choose() then takes 1.0.
            const double curve = FastAudioMath::exp2(slope * (logThreshold - FastAudioMath::log2(envelopes[f])));
            gains[f] = choose(envelopes[f] > threshold, curve, 1.0);
        }
        e.gain = gains[count - 1];
        for (int f = 0; f < count; ++f) {
            float* frame = span + f * N;
            for (int c = 0; c < N; ++c)
                frame[c] = finiteOrZero(input(frame[c]) * gains[f] * output);
        }
    }
}

template <int N>
void runLimiter(AudioEffects::Effect& e, float* samples, int frames)
{
    const double threshold = e.threshold, release = e.release;
    double gains[DynamicsSpan];
    for (int begin = 0; begin < frames; begin += DynamicsSpan) {
        const int count = std::min(DynamicsSpan, frames - begin);
        float* span = samples + qsizetype(begin) * N;
        for (int f = 0; f < count; ++f) {
            const double peak = framePeak<N>(span + f * N);
            // Gain that brings this frame's peak down to the threshold: a peak of 2.0 against 0.5
            // gives 0.25. For a silent frame the quotient is discarded.
            gains[f] = choose(peak > threshold, threshold / peak, 1.0);
        }
        // Instant attack, smoothed recovery.
        double gain = e.gain;
        for (int f = 0; f < count; ++f) {
            const double target = gains[f];
            // A lower target is taken at once. Otherwise the gain climbs back without passing the
            // target: from 0.25 towards 1.0 with a release of 0.9, the next value is 0.325.
            gain = target < gain ? target : target + release * (gain - target);
            gains[f] = gain;
        }
        e.gain = gain;
        for (int f = 0; f < count; ++f) {
            float* frame = span + f * N;
            // The gain already aims at the threshold; the clamp catches what rounding leaves above
            // it.
            for (int c = 0; c < N; ++c)
                frame[c] = finiteOrZero(std::clamp(input(frame[c]) * gains[f], -threshold, threshold));
        }
    }
}

template <int N>
void runDelay(AudioEffects::Effect& e, float* samples, int frames)
{
    AudioEffects::Delay& delay = e.delay;
    const double feedback = delay.feedback, mix = e.mix, dry = 1.0 - e.mix;
    for (int f = 0; f < frames;) {
        // Each run ends at the block's end or the line's wrap, whichever comes first, so the inner
        // loop can step plain pointers without a wrap test per frame.
        const int run = std::min(frames - f, delay.framesBeforeWrap());
        float* __restrict line = delay.slot(0);
        float* __restrict frame = samples + qsizetype(f) * N;
        for (int k = 0; k < run; ++k, line += Slots, frame += N) {
            for (int c = 0; c < N; ++c) {
                const double x = input(frame[c]);
                // The old value is read before the slot is overwritten, which makes the delay
                // exactly `length` frames. The slot then takes the input plus the fed-back echo,
                // so at 50 % feedback an impulse returns as 1, 0.5, 0.25.
                const double d = line[c];
                line[c] = flush(feedback * d + x);
                frame[c] = finiteOrZero(dry * x + mix * d);
            }
        }
        delay.advance(run);
        f += run;
    }
}

// One comb of the tank for one frame: a damped feedback line, whose old value adds to the sum.
template <int N>
void combFrame(float* __restrict line, double* __restrict filter, double feedback, double damping, const double* a,
               double* sum)
{
    const double undamped = 1.0 - damping;
    for (int c = 0; c < N; ++c) {
        const double o = line[c];
        // A one-pole low-pass inside the feedback loop, so high frequencies die faster than low
        // ones. Its two weights add up to 1, leaving the decay of low frequencies to `feedback`.
        filter[c] = filter[c] * damping + o * undamped;
        line[c] = flush(filter[c] * feedback + a[c]);
        // A quarter from each of the four combs, so `sum` is their average. The caller must have
        // zeroed it.
        sum[c] += 0.25 * o;
    }
}

// `run` frames of the tank, none of whose lines wraps inside them. Every line moves by one
// position per frame.
template <int N, bool PreDelay>
void reverbRun(AudioEffects::Effect& e, double (&filter)[4][N], float* __restrict frame, int run)
{
    float* preDelay = e.preDelay.slot(0);
    float* comb0 = e.combs[0].slot(0);
    float* comb1 = e.combs[1].slot(0);
    float* comb2 = e.combs[2].slot(0);
    float* comb3 = e.combs[3].slot(0);
    float* first = e.allpasses[0].slot(0);
    float* second = e.allpasses[1].slot(0);
    const double damping = e.damping, mix = e.mix, dry = 1.0 - e.mix;
    const double feedback0 = e.combs[0].feedback, feedback1 = e.combs[1].feedback;
    const double feedback2 = e.combs[2].feedback, feedback3 = e.combs[3].feedback;
    for (int f = 0; f < run; ++f) {
        double x[N];
        double a[N];
        double sum[N];
        for (int c = 0; c < N; ++c) {
            x[c] = input(frame[c]);
            a[c] = x[c];
            sum[c] = 0.0;
        }
        // The tank gets the delayed input while x keeps the undelayed one for the dry part of the
        // output.
        if constexpr (PreDelay) {
            for (int c = 0; c < N; ++c) {
                a[c] = preDelay[c];
                preDelay[c] = flush(x[c]);
            }
        }
        combFrame<N>(comb0, filter[0], feedback0, damping, a, sum);
        combFrame<N>(comb1, filter[1], feedback1, damping, a, sum);
        combFrame<N>(comb2, filter[2], feedback2, damping, a, sum);
        combFrame<N>(comb3, filter[3], feedback3, damping, a, sum);
        for (int c = 0; c < N; ++c) {
            // Two Schroeder all-passes in series, each with a gain of 0.5: they smear the combs'
            // echoes in time without colouring the spectrum. Each reads its stored value before
            // replacing it, and the second takes the first one's output y0, so the order must
            // stay.
            const double y0 = double(first[c]) - 0.5 * sum[c];
            first[c] = flush(sum[c] + 0.5 * y0);
            const double y1 = double(second[c]) - 0.5 * y0;
            second[c] = flush(y0 + 0.5 * y1);
            frame[c] = finiteOrZero(dry * x[c] + mix * y1);
        }
        frame += N;
        preDelay += Slots;
        comb0 += Slots;
        comb1 += Slots;
        comb2 += Slots;
        comb3 += Slots;
        first += Slots;
        second += Slots;
    }
}

template <int N>
void runReverb(AudioEffects::Effect& e, float* samples, int frames)
{
    const bool preDelay = e.preDelay.length > 0;
    double filter[4][N];
    for (int k = 0; k < 4; ++k)
        std::copy(e.combs[k].filter, e.combs[k].filter + N, filter[k]);
    for (int f = 0; f < frames;) {
        // The lines have different lengths and wrap at different moments, so the run is the
        // smallest distance to a wrap among them. If 480 frames remain and one comb wraps after
        // 100, this pass handles 100 and the next starts with 380 left.
        int run = std::min(frames - f, std::min(e.allpasses[0].framesBeforeWrap(), e.allpasses[1].framesBeforeWrap()));
        for (const AudioEffects::Delay& comb : e.combs)
            run = std::min(run, comb.framesBeforeWrap());
        // The pre-delay limits the run only when it is in use.
        if (preDelay)
            run = std::min(run, e.preDelay.framesBeforeWrap());
        float* frame = samples + qsizetype(f) * N;
        preDelay ? reverbRun<N, true>(e, filter, frame, run) : reverbRun<N, false>(e, filter, frame, run);
        // All lines move by the same `run`, since reverbRun() stepped its own pointers and not the
        // stored indices. Without a pre-delay this call does nothing, as advance() ignores a line
        // of length 0.
        e.preDelay.advance(run);
        for (AudioEffects::Delay& comb : e.combs)
            comb.advance(run);
        for (AudioEffects::Delay& allpass : e.allpasses)
            allpass.advance(run);
        f += run;
    }
    for (int k = 0; k < 4; ++k)
        std::copy(filter[k], filter[k] + N, e.combs[k].filter);
}

void runDistortion(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    // Only the normalisation runs through the library tanh: once per block.
    const double scale = e.mix / std::tanh(e.drive);
    const double drive = e.drive, output = e.output, dry = 1.0 - e.mix;
    // The curve has no memory and treats channels alike, so the block is walked as one flat run of
    // samples.
    const qsizetype count = qsizetype(frames) * channels;
    for (qsizetype i = 0; i < count; ++i) {
        const double x = input(samples[i]);
        samples[i] = finiteOrZero(output * (dry * x + scale * FastAudioMath::tanh(drive * x)));
    }
}

void flushState(AudioEffects::Effect& e)
{
    auto clean = [](double& v) {
        if (std::fabs(v) < FlushLevel)
            v = 0.0;
    };
    // Covers all slots, not just the block's channels, so state left by an earlier, wider block is
    // cleaned too.
    for (int c = 0; c < Slots; ++c) {
        clean(e.z1[c]);
        clean(e.z2[c]);
    }
    clean(e.envelope);
}

} // namespace

void AudioEffects::Delay::allocate(int positions)
{
    // At least one position, so a time that rounds to 0 still gives a usable line, with a delay of
    // one frame.
    length = positions > 0 ? positions : 1;
    buffer.assign(size_t(length) * MaximumChannels, 0.0f);
}

void AudioEffects::Delay::advance(int frames)
{
    // Returning to 0 instead of taking a remainder is right only because callers never advance
    // past the wrap. With a length of 100 and an index of 60, a run may be at most 40.
    if (length > 0 && (index += frames) >= length)
        index = 0;
}

void AudioEffects::prepare(const QJsonArray& records)
{
    // Unchanged records keep the chain with its running echoes and tails. Any difference rebuilds
    // all effects from silence, including those whose own settings stayed the same.
    if (records == config)
        return;
    config = records;
    chain.clear();
    for (const QJsonValue& value : EffectParameters::normalise(records, false)) {
        const QJsonObject record = value.toObject();
        // A record without "enabled" counts as enabled. Disabled effects never enter the chain, so
        // they cost nothing per block.
        if (!record.value(QStringLiteral("enabled")).toBool(true))
            continue;
        chain.push_back(prepareEffect(record));
    }
}

void AudioEffects::process(float* samples, int frames, int channels)
{
    // Beyond this point the loops rely on a non-empty block and a channel count that fits the
    // per-channel state arrays. `samples` must hold frames * channels floats.
    if (!samples || frames <= 0 || channels < 1 || channels > MaximumChannels || chain.empty())
        return;
    for (Effect& effect : chain) {
        if (bypassed(effect))
            continue;
        forChannels(channels, [&](auto width) {
            // The width is read from the argument's type, which makes it a compile-time constant;
            // a runtime channel count couldn't select the templates.
            constexpr int N = decltype(width)::value;
            switch (effect.kind) {
            case Kind::Lowpass:
            case Kind::Highpass:
                runFilter<N>(effect, samples, frames);
                break;
            case Kind::Compressor:
                runCompressor<N>(effect, samples, frames);
                break;
            case Kind::Limiter:
                runLimiter<N>(effect, samples, frames);
                break;
            case Kind::Delay:
                runDelay<N>(effect, samples, frames);
                break;
            case Kind::Reverb:
                runReverb<N>(effect, samples, frames);
                break;
            case Kind::Distortion:
                runDistortion(effect, samples, frames, N);
                break;
            case Kind::Other:
                break;
            }
        });
        // Once per block is enough here, because FlushLevel lies far above the range where doubles
        // turn denormal.
        flushState(effect);
    }
}
