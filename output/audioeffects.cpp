#include "output/audioeffects.h"

#include "video/effectparameters.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int Slots = AudioEffects::MaximumChannels;
// Below this a state is treated as silence, so decaying tails never turn into denormals.
constexpr double FlushLevel = 1e-20;

// A value of a line, checked as the float it is stored as: a huge but finite double that
// overflows to infinity would otherwise circulate in a feedback loop for ever.
float flush(double v)
{
    const float stored = float(v);
    return std::fabs(v) < FlushLevel || !std::isfinite(stored) ? 0.0f : stored;
}

float finiteOrZero(double v)
{
    const float sample = float(v);
    return std::isfinite(sample) ? sample : 0.0f;
}

double input(float s)
{
    return std::isfinite(s) ? double(s) : 0.0;
}

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

double number(const QJsonObject& record, const char* key)
{
    return record.value(QString::fromLatin1(key)).toDouble(0.0);
}

// Largest magnitude of the frame's finite samples: dynamics link all channels of a frame.
double framePeak(const float* frame, int channels)
{
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        if (std::isfinite(frame[c]))
            peak = std::max(peak, std::fabs(double(frame[c])));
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
    return Kind::Other;
}

double smoothing(double milliseconds)
{
    return std::exp(-1.0 / (milliseconds * 0.001 * AudioEffects::SampleRate));
}

// The low-pass and high-pass biquads of the Audio EQ Cookbook, plus the one-pole smoother
// used at 6 dB per octave.
void prepareFilter(AudioEffects::Effect& effect, const QJsonObject& record)
{
    const double w0 = 2.0 * std::numbers::pi * number(record, "cutoffHz") / AudioEffects::SampleRate;
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * number(record, "q"));
    const double a0 = 1.0 + alpha;
    effect.onePole = 1.0 - std::exp(-w0);
    effect.firstOrder = number(record, "slopeDb") == 6.0;
    if (effect.kind == AudioEffects::Kind::Lowpass) {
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
    effect.damping = number(record, "dampingPct") / 100.0 * 0.95;
    const double scale = (number(record, "roomPct") / 100.0 + 0.5) * 48000.0 / 44100.0;
    const double decayFrames = number(record, "decaySeconds") * AudioEffects::SampleRate;
    static constexpr int combBase[4] = {1557, 1617, 1491, 1422};
    for (int k = 0; k < 4; ++k) {
        effect.combs[k].allocate(roundHalfAway(combBase[k] * scale));
        effect.combs[k].feedback = std::pow(0.001, effect.combs[k].length / decayFrames);
    }
    effect.allpasses[0].allocate(roundHalfAway(225 * scale));
    effect.allpasses[1].allocate(roundHalfAway(556 * scale));
    const double preDelayMs = number(record, "preDelayMs");
    if (preDelayMs > 0.0)
        effect.preDelay.allocate(roundHalfAway(48.0 * preDelayMs));
}

AudioEffects::Effect prepareEffect(const QJsonObject& record)
{
    AudioEffects::Effect effect;
    effect.type = record.value(QStringLiteral("type")).toString();
    effect.kind = kindOf(effect.type);
    effect.mix = number(record, "mixPct") / 100.0;
    effect.output = std::pow(10.0, number(record, "outputDb") / 20.0);
    switch (effect.kind) {
    case AudioEffects::Kind::Lowpass:
    case AudioEffects::Kind::Highpass:
        prepareFilter(effect, record);
        break;
    case AudioEffects::Kind::Compressor:
        effect.threshold = std::pow(10.0, number(record, "thresholdDb") / 20.0);
        effect.slope = 1.0 - 1.0 / number(record, "ratio");
        effect.attack = smoothing(number(record, "attackMs"));
        effect.release = smoothing(number(record, "releaseMs"));
        break;
    case AudioEffects::Kind::Limiter:
        effect.threshold = std::pow(10.0, number(record, "ceilingDb") / 20.0);
        effect.release = smoothing(number(record, "releaseMs"));
        break;
    case AudioEffects::Kind::Delay:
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
    const bool wetOnly = effect.kind == AudioEffects::Kind::Delay || effect.kind == AudioEffects::Kind::Reverb
        || effect.kind == AudioEffects::Kind::Distortion;
    return wetOnly && effect.mix == 0.0 && effect.output == 1.0;
}

// The filter loops are specialised per shape so the per-sample work carries no branches; the
// state lives in locals for the block and is stored back once.
template <bool FirstOrder, bool Lowpass>
void runFilterShape(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    double z1[Slots];
    double z2[Slots];
    std::copy(e.z1, e.z1 + Slots, z1);
    std::copy(e.z2, e.z2 + Slots, z2);
    const double b0 = e.b0, b1 = e.b1, b2 = e.b2, a1 = e.a1, a2 = e.a2, onePole = e.onePole;
    for (int f = 0; f < frames; ++f) {
        float* frame = samples + qsizetype(f) * channels;
        for (int c = 0; c < channels; ++c) {
            const double x = input(frame[c]);
            double y;
            if constexpr (FirstOrder) {
                z1[c] += onePole * (x - z1[c]);
                y = Lowpass ? z1[c] : x - z1[c];
            } else {
                y = b0 * x + z1[c];
                z1[c] = b1 * x - a1 * y + z2[c];
                z2[c] = b2 * x - a2 * y;
            }
            frame[c] = finiteOrZero(y);
        }
    }
    std::copy(z1, z1 + Slots, e.z1);
    std::copy(z2, z2 + Slots, e.z2);
}

void runFilter(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    const bool lowpass = e.kind == AudioEffects::Kind::Lowpass;
    if (e.firstOrder)
        lowpass ? runFilterShape<true, true>(e, samples, frames, channels)
                : runFilterShape<true, false>(e, samples, frames, channels);
    else
        lowpass ? runFilterShape<false, true>(e, samples, frames, channels)
                : runFilterShape<false, false>(e, samples, frames, channels);
}

void runCompressor(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    for (int f = 0; f < frames; ++f) {
        float* frame = samples + qsizetype(f) * channels;
        const double peak = framePeak(frame, channels);
        const double coefficient = peak > e.envelope ? e.attack : e.release;
        e.envelope = peak + coefficient * (e.envelope - peak);
        e.gain = e.envelope > e.threshold ? std::pow(e.threshold / e.envelope, e.slope) : 1.0;
        for (int c = 0; c < channels; ++c)
            frame[c] = finiteOrZero(input(frame[c]) * e.gain * e.output);
    }
}

void runLimiter(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    for (int f = 0; f < frames; ++f) {
        float* frame = samples + qsizetype(f) * channels;
        const double peak = framePeak(frame, channels);
        const double target = peak > e.threshold ? e.threshold / peak : 1.0;
        // Instant attack, smoothed recovery.
        e.gain = target < e.gain ? target : target + e.release * (e.gain - target);
        for (int c = 0; c < channels; ++c)
            frame[c] = finiteOrZero(std::clamp(input(frame[c]) * e.gain, -e.threshold, e.threshold));
    }
}

void runDelay(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    for (int f = 0; f < frames; ++f) {
        float* frame = samples + qsizetype(f) * channels;
        float* line = e.delay.slot(0);
        for (int c = 0; c < channels; ++c) {
            const double x = input(frame[c]);
            const double d = line[c];
            line[c] = flush(e.delay.feedback * d + x);
            frame[c] = finiteOrZero((1.0 - e.mix) * x + e.mix * d);
        }
        e.delay.advance();
    }
}

// One frame of the reverb tank. Each stage runs across the frame's channels, whose slots lie
// side by side in every line, so the channel loops vectorise; per channel the order of the
// operations is that of a plain sample-by-sample tank.
void reverbFrame(AudioEffects::Effect& e, float* frame, int channels)
{
    double x[Slots];
    double a[Slots];
    double sum[Slots];
    for (int c = 0; c < channels; ++c) {
        x[c] = input(frame[c]);
        a[c] = x[c];
        sum[c] = 0.0;
    }
    if (e.preDelay.length > 0) {
        float* line = e.preDelay.slot(0);
        for (int c = 0; c < channels; ++c) {
            a[c] = line[c];
            line[c] = flush(x[c]);
        }
    }
    for (AudioEffects::Delay& comb : e.combs) {
        float* line = comb.slot(0);
        for (int c = 0; c < channels; ++c) {
            const double o = line[c];
            comb.filter[c] = comb.filter[c] * e.damping + o * (1.0 - e.damping);
            line[c] = flush(comb.filter[c] * comb.feedback + a[c]);
            sum[c] += 0.25 * o;
        }
    }
    float* first = e.allpasses[0].slot(0);
    float* second = e.allpasses[1].slot(0);
    for (int c = 0; c < channels; ++c) {
        const double y0 = double(first[c]) - 0.5 * sum[c];
        first[c] = flush(sum[c] + 0.5 * y0);
        const double y1 = double(second[c]) - 0.5 * y0;
        second[c] = flush(y0 + 0.5 * y1);
        frame[c] = finiteOrZero((1.0 - e.mix) * x[c] + e.mix * y1);
    }
}

void runReverb(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    for (int f = 0; f < frames; ++f) {
        reverbFrame(e, samples + qsizetype(f) * channels, channels);
        e.preDelay.advance();
        for (AudioEffects::Delay& comb : e.combs)
            comb.advance();
        for (AudioEffects::Delay& allpass : e.allpasses)
            allpass.advance();
    }
}

void runDistortion(AudioEffects::Effect& e, float* samples, int frames, int channels)
{
    const double normal = std::tanh(e.drive);
    const qsizetype count = qsizetype(frames) * channels;
    for (qsizetype i = 0; i < count; ++i) {
        const double x = input(samples[i]);
        samples[i] = finiteOrZero(e.output * ((1.0 - e.mix) * x + e.mix * std::tanh(e.drive * x) / normal));
    }
}

void flushState(AudioEffects::Effect& e)
{
    auto clean = [](double& v) {
        if (std::fabs(v) < FlushLevel)
            v = 0.0;
    };
    for (int c = 0; c < Slots; ++c) {
        clean(e.z1[c]);
        clean(e.z2[c]);
    }
    clean(e.envelope);
}

} // namespace

void AudioEffects::Delay::allocate(int positions)
{
    length = positions > 0 ? positions : 1;
    buffer.assign(size_t(length) * MaximumChannels, 0.0f);
}

void AudioEffects::Delay::advance()
{
    if (length > 0 && ++index >= length)
        index = 0;
}

void AudioEffects::prepare(const QJsonArray& records)
{
    if (records == config)
        return;
    config = records;
    chain.clear();
    for (const QJsonValue& value : EffectParameters::normalise(records, false)) {
        const QJsonObject record = value.toObject();
        if (!record.value(QStringLiteral("enabled")).toBool(true))
            continue;
        chain.push_back(prepareEffect(record));
    }
}

void AudioEffects::process(float* samples, int frames, int channels)
{
    if (!samples || frames <= 0 || channels < 1 || channels > MaximumChannels || chain.empty())
        return;
    for (Effect& effect : chain) {
        if (bypassed(effect))
            continue;
        switch (effect.kind) {
        case Kind::Lowpass:
        case Kind::Highpass:
            runFilter(effect, samples, frames, channels);
            break;
        case Kind::Compressor:
            runCompressor(effect, samples, frames, channels);
            break;
        case Kind::Limiter:
            runLimiter(effect, samples, frames, channels);
            break;
        case Kind::Delay:
            runDelay(effect, samples, frames, channels);
            break;
        case Kind::Reverb:
            runReverb(effect, samples, frames, channels);
            break;
        case Kind::Distortion:
            runDistortion(effect, samples, frames, channels);
            break;
        case Kind::Other:
            break;
        }
        flushState(effect);
    }
}
