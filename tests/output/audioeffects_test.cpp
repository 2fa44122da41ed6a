/*
 * Checks the audio effects against closed-form formulas and exact sample values, on interleaved
 * floats at 48 kHz. Most tests build a one-effect chain with prepared(), let process() overwrite a
 * synthetic block in place, and compare it with values worked out separately in double precision.
 * An effects object carries filter, envelope and delay-line state from call to call, so the order
 * of prepare() and process() matters, and tests that compare two runs give each run its own
 * object. Some tests also read that state through effects().
 */
#include "output/audioeffects.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace {

// process() is not given a sample rate, so the expected values hold only if the effects run at
// this same rate; 10 ms is then 480 frames.
constexpr double Rate = 48000.0;
constexpr double Pi = std::numbers::pi;
// One test frequency per channel, all even in Hz so that 24000 samples hold whole cycles and a
// single-bin DFT measures the level without leakage.
const QList<double> Frequencies = {40, 100, 250, 1000, 2000, 4000, 8000, 16000};

// The floor of 1e-12 keeps the logarithm finite: silence reads as -240 dB instead of minus
// infinity, so the difference of two levels stays usable.
double db(double amplitude)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// Builds a chain of one effect. The version is written into a copy of the record, replacing one
// already there, so the data rows can leave it out.
AudioEffects prepared(const QJsonObject& record)
{
    QJsonObject current = record;
    current.insert("schemaVersion", 2);
    AudioEffects effects;
    effects.prepare(QJsonArray{current});
    return effects;
}

// Textbook magnitude of the second-order sections: the analog prototype 1/(s^2 + s/Q + 1)
// (low-pass) or s^2/(...) (high-pass), mapped by the bilinear transform with the cutoff
// prewarped, evaluated at the warped frequency.
double biquadMagnitude(bool lowpass, double cutoff, double q, double frequency)
{
    // The ratio is 1 at the cutoff, where the first term of the denominator vanishes and both
    // shapes give a magnitude of q: 0.707 is -3 dB, 4.0 is +12 dB. Frequencies must stay below
    // 24000 Hz, half the rate, where the tangent runs to infinity.
    const double omega = std::tan(Pi * frequency / Rate) / std::tan(Pi * cutoff / Rate);
    const double denominator = std::sqrt(std::pow(1.0 - omega * omega, 2.0) + std::pow(omega / q, 2.0));
    return (lowpass ? 1.0 : omega * omega) / denominator;
}

// The one-pole smoother y[n] = y[n-1] + a (x[n] - y[n-1]) with a = 1 - exp(-2 pi fc / fs);
// its high-pass is the input minus the smoothed signal.
double onePoleMagnitude(bool lowpass, double cutoff, double frequency)
{
    const double a = 1.0 - std::exp(-2.0 * Pi * cutoff / Rate);
    // z1 is the delay of one sample at this frequency. At 0 Hz it is 1, so h becomes a / a = 1:
    // the low-pass passes a constant unchanged and the high-pass, 1 - h, removes it.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * Pi * frequency / Rate);
    const std::complex<double> h = a / (1.0 - (1.0 - a) * z1);
    return std::abs(lowpass ? h : 1.0 - h);
}

QList<float> multiTone(int frames, double amplitude)
{
    QList<float> block(qsizetype(frames) * 8);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < 8; ++c)
            block[f * 8 + c] = float(amplitude * std::sin(2.0 * Pi * Frequencies[c] * f / Rate));
    }
    return block;
}

// Level of channel c at its own test frequency over the last `window` frames.
double measuredAmplitude(const QList<float>& block, int frames, int c, int window)
{
    std::complex<double> sum;
    // A sine of amplitude A sums to A * window / 2 in magnitude whatever its phase, hence the
    // factor 2 / window below. The window must hold whole cycles of each tone: 24000 frames hold
    // 20 cycles of 40 Hz.
    for (int f = frames - window; f < frames; ++f)
        sum += double(block[f * 8 + c]) * std::polar(1.0, -2.0 * Pi * Frequencies[c] * f / Rate);
    return 2.0 * std::abs(sum) / window;
}

// Feeds the block to one effects object in consecutive slices. The last slice may be shorter: 2000
// frames in slices of 128 make 15 full ones and one of 80. blockFrames must be positive or the
// loop would not advance.
void processInBlocks(AudioEffects& effects, QList<float>& block, int channels, int blockFrames)
{
    const int frames = int(block.size() / channels);
    for (int f = 0; f < frames; f += blockFrames)
        effects.process(block.data() + qsizetype(f) * channels, std::min(blockFrames, frames - f), channels);
}

QList<float> constantBlock(int frames, int channels, float value)
{
    return QList<float>(qsizetype(frames) * channels, value);
}

} // namespace

// QTest runs the private slots as tests. A slot with the name of a test plus _data fills a table
// first, and the test then runs once per row, so the two names must stay in step.
class AudioEffectsTest : public QObject
{
    Q_OBJECT

private slots:
    void filterResponse_data();
    void filterResponse();
    void compressorStaticCurve_data();
    void compressorStaticCurve();
    void limiterStaticCurve_data();
    void limiterStaticCurve();
    void limiterAttacksAtOnceAndReleases();
    void distortionCurve_data();
    void distortionCurve();
    void delayEchoes();
    void wetEffectsBypassAtZeroMix();
    void reverbDecayTime();
    void reverbPreDelay();
    void preparingSameChainKeepsState();
    void stateCarriesAcrossBlocks_data();
    void stateCarriesAcrossBlocks();
    void channelsKeepSeparateState_data();
    void channelsKeepSeparateState();
    void nonFiniteAndDenormalInput_data();
    void nonFiniteAndDenormalInput();
    void ignoresUnusableBlocks();
};

void AudioEffectsTest::filterResponse_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("cutoff");
    QTest::addColumn<double>("q");
    QTest::addColumn<int>("slope");
    QTest::newRow("lowpass 1 kHz Butterworth") << "lowpass" << 1000.0 << 0.707 << 12;
    QTest::newRow("lowpass 300 Hz resonant") << "lowpass" << 300.0 << 4.0 << 12;
    QTest::newRow("lowpass 12 kHz flat") << "lowpass" << 12000.0 << 0.5 << 12;
    QTest::newRow("highpass 80 Hz default") << "highpass" << 80.0 << 0.707 << 12;
    QTest::newRow("highpass 2 kHz resonant") << "highpass" << 2000.0 << 2.5 << 12;
    QTest::newRow("lowpass one-pole 1 kHz") << "lowpass" << 1000.0 << 0.707 << 6;
    QTest::newRow("highpass one-pole 500 Hz") << "highpass" << 500.0 << 0.707 << 6;
}

// The filters are checked against the closed-form response of their textbook prototypes with
// eight tones at once, one per channel (which also shows the channels keep separate state):
// within 0.05 dB, or 1e-4 absolute where the response is far down.
void AudioEffectsTest::filterResponse()
{
    QFETCH(QString, type);
    QFETCH(double, cutoff);
    QFETCH(double, q);
    QFETCH(int, slope);
    AudioEffects effects =
        prepared({{"type", type}, {"cutoffHz", cutoff}, {"q", q}, {"slopeDb", slope}});
    // One second of signal: the first half lets the start-up transient die away, and the second
    // half, 24000 frames, is measured.
    const int frames = 48000;
    const double amplitude = 0.5;
    QList<float> block = multiTone(frames, amplitude);
    processInBlocks(effects, block, 8, 480);
    const bool lowpass = type == "lowpass";
    for (int c = 0; c < 8; ++c) {
        const double expected = slope == 6 ? onePoleMagnitude(lowpass, cutoff, Frequencies[c])
                                           : biquadMagnitude(lowpass, cutoff, q, Frequencies[c]);
        const double measured = measuredAmplitude(block, frames, c, 24000) / amplitude;
        // The absolute limit takes over where decibels get too strict. The 300 Hz low-pass passes
        // 16 kHz at about 1.3e-4, or -78 dB, where 0.05 dB would allow an error of less than 1e-6.
        const bool close = std::fabs(db(measured) - db(expected)) <= 0.05 || std::fabs(measured - expected) <= 1e-4;
        QVERIFY2(close, qPrintable(QString("%1 Hz: measured %2 dB, expected %3 dB")
                                       .arg(Frequencies[c])
                                       .arg(db(measured))
                                       .arg(db(expected))));
    }
}

void AudioEffectsTest::compressorStaticCurve_data()
{
    QTest::addColumn<double>("thresholdDb");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("outputDb");
    QTest::addColumn<double>("inputDb");
    // The inputs lie on both sides of each threshold. For the first setting, 0 dB in gives -18 +
    // 18 / 10 = -16.2 dB; for the second, -20 dB in gives -30 + 10 / 2 + 6 = -19 dB.
    for (double input : {-40.0, -20.0, -12.0, -6.0, 0.0}) {
        QTest::addRow("T-18 R10 in %g", input) << -18.0 << 10.0 << 0.0 << input;
        QTest::addRow("T-30 R2 out+6 in %g", input) << -30.0 << 2.0 << 6.0 << input;
        QTest::addRow("T-10 R20 out-3 in %g", input) << -10.0 << 20.0 << -3.0 << input;
    }
}

// Settled output level of a constant input: the textbook hard-knee curve in dB.
void AudioEffectsTest::compressorStaticCurve()
{
    QFETCH(double, thresholdDb);
    QFETCH(double, ratio);
    QFETCH(double, outputDb);
    QFETCH(double, inputDb);
    AudioEffects effects = prepared({{"type", "compressor"}, {"thresholdDb", thresholdDb}, {"ratio", ratio},
                                     {"attackMs", 1}, {"releaseMs", 50}, {"outputDb", outputDb}});
    const float level = float(std::pow(10.0, inputDb / 20.0));
    // Half a second is 500 attack times and ten release times, long enough for the gain to settle,
    // so only the last frame is judged.
    QList<float> block = constantBlock(24000, 2, level);
    processInBlocks(effects, block, 2, 512);
    const double actualInDb = db(level);
    const double expectedDb =
        (actualInDb > thresholdDb ? thresholdDb + (actualInDb - thresholdDb) / ratio : actualInDb) + outputDb;
    QVERIFY2(std::fabs(db(block.last()) - expectedDb) <= 0.01,
             qPrintable(QString("output %1 dB, expected %2 dB").arg(db(block.last())).arg(expectedDb)));
    QCOMPARE(block[block.size() - 2], block.last());
}

void AudioEffectsTest::limiterStaticCurve_data()
{
    QTest::addColumn<double>("ceilingDb");
    QTest::addColumn<double>("inputDb");
    for (double input : {-12.0, -1.5, 0.0, 6.0, 20.0}) {
        QTest::addRow("ceiling -1 in %g", input) << -1.0 << input;
        QTest::addRow("ceiling -12 in %g", input) << -12.0 << input;
    }
}

void AudioEffectsTest::limiterStaticCurve()
{
    QFETCH(double, ceilingDb);
    QFETCH(double, inputDb);
    AudioEffects effects = prepared({{"type", "limiter"}, {"ceilingDb", ceilingDb}, {"releaseMs", 60}});
    const float level = float(std::pow(10.0, inputDb / 20.0));
    // Alternating sign: the limiter works on magnitude.
    QList<float> block = constantBlock(9600, 2, level);
    for (qsizetype i = 1; i < block.size(); i += 2)
        block[i] = -level;
    processInBlocks(effects, block, 2, 480);
    const double ceiling = std::pow(10.0, ceilingDb / 20.0);
    // The bound is checked from the first sample on, so a limiter that needed time to close would
    // fail here. The small factor leaves room for float rounding.
    for (float sample : block)
        QVERIFY(std::fabs(sample) <= ceiling * (1 + 1e-6));
    const double expected = std::min(double(level), ceiling);
    // The last sample belongs to the negative channel, so adding the expected level brings a right
    // result to zero.
    QVERIFY(std::fabs(block.last() + expected) <= 1e-6 * expected);
}

void AudioEffectsTest::limiterAttacksAtOnceAndReleases()
{
    AudioEffects effects = prepared({{"type", "limiter"}, {"ceilingDb", 0}, {"releaseMs", 60}});
    // Three stereo frames. The peak of 2.0 demands a gain of 0.5 at once, and the quieter right
    // sample is halved to 0.25 with it, because the channels share one gain.
    QList<float> block = {2.0f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f};
    effects.process(block.data(), 3, 2);
    // 60 ms are 2880 frames, so per frame the gap to unity gain shrinks by the factor exp(-1 /
    // 2880), about 0.99965. From 0.5 the gain climbs to about 0.500174 in the second frame and
    // 0.500347 in the third.
    const double release = std::exp(-1.0 / (60 * 0.001 * Rate));
    const double gain1 = 1.0 + release * (0.5 - 1.0);
    const double gain2 = 1.0 + release * (gain1 - 1.0);
    QCOMPARE(block[0], 1.0f);
    QCOMPARE(block[1], 0.25f);
    QVERIFY(std::fabs(block[2] - 0.5 * gain1) < 1e-7);
    QVERIFY(std::fabs(block[5] + 0.5 * gain2) < 1e-7);
}

void AudioEffectsTest::distortionCurve_data()
{
    QTest::addColumn<double>("driveDb");
    QTest::addColumn<double>("mixPct");
    QTest::addColumn<double>("outputDb");
    QTest::newRow("gentle fully wet") << 6.0 << 100.0 << 0.0;
    QTest::newRow("hard half wet") << 30.0 << 50.0 << -6.0;
    QTest::newRow("dry with output gain") << 12.0 << 0.0 << -6.0;
}

void AudioEffectsTest::distortionCurve()
{
    QFETCH(double, driveDb);
    QFETCH(double, mixPct);
    QFETCH(double, outputDb);
    AudioEffects effects = prepared({{"type", "distortion"}, {"driveDb", driveDb}, {"mixPct", mixPct},
                                     {"outputDb", outputDb}});
    const QList<float> levels = {-1.0f, -0.5f, -0.1f, 0.0f, 0.01f, 0.3f, 0.9f, 1.0f};
    QList<float> block = levels;
    effects.process(block.data(), 8, 1);
    const double drive = std::pow(10.0, driveDb / 20.0);
    const double wet = mixPct / 100.0;
    for (int i = 0; i < levels.size(); ++i) {
        const double x = levels[i];
        // Dividing by tanh(drive) keeps full scale at full scale. In the second row drive is 31.6:
        // an input of 0.1 is shaped to 0.996, blends with the dry part to 0.548, and leaves at
        // 0.275 after the -6 dB gain.
        const double shaped = std::tanh(drive * x) / std::tanh(drive);
        const double expected = std::pow(10.0, outputDb / 20.0) * ((1.0 - wet) * x + wet * shaped);
        QVERIFY2(std::fabs(block[i] - expected) < 1e-6, qPrintable(QString("x = %1").arg(x)));
    }
    // Full-scale input never comes out louder than the output gain allows.
    QVERIFY(std::fabs(block[7]) <= std::pow(10.0, outputDb / 20.0) + 1e-6);
}

void AudioEffectsTest::delayEchoes()
{
    AudioEffects effects = prepared({{"type", "delay"}, {"timeMs", 10}, {"feedbackPct", 50}, {"mixPct", 50}});
    QList<float> block(2000 * 2, 0.0f);
    block[1] = 0.8f;
    processInBlocks(effects, block, 2, 128);
    for (int f = 0; f < 2000; ++f) {
        // Frame 0 holds the dry half, 0.5 * 0.8 = 0.4. The first repeat, at frame 480, has not
        // passed the feedback yet and is 0.4 too; after that each trip halves it: 0.2 at 960, 0.1
        // at 1440, 0.05 at 1920.
        double expected = 0.0;
        if (f == 0)
            expected = 0.4;
        else if (f % 480 == 0)
            expected = 0.5 * 0.8 * std::pow(0.5, f / 480 - 1);
        QVERIFY2(std::fabs(block[f * 2 + 1] - expected) < 1e-7, qPrintable(QString("frame %1").arg(f)));
        QCOMPARE(block[f * 2], 0.0f);
    }
}

void AudioEffectsTest::wetEffectsBypassAtZeroMix()
{
    for (const char* type : {"delay", "reverb", "distortion"}) {
        AudioEffects effects = prepared({{"type", type}, {"mixPct", 0}});
        QList<float> block = {0.3f, -0.7f, 1.5f, 0.0f};
        effects.process(block.data(), 2, 2);
        QCOMPARE(block, QList<float>({0.3f, -0.7f, 1.5f, 0.0f}));
        // The delay line must not even be fed at zero mix: its position stays at the start and its
        // slots stay zero.
        for (const AudioEffects::Effect& effect : effects.effects()) {
            QCOMPARE(effect.delay.index, 0);
            for (float slot : effect.delay.buffer)
                QCOMPARE(slot, 0.0f);
        }
    }
    // Output gain alone keeps the distortion running on the dry signal.
    AudioEffects scaled = prepared({{"type", "distortion"}, {"mixPct", 0}, {"outputDb", -6}});
    QList<float> block = {0.5f};
    scaled.process(block.data(), 1, 1);
    QVERIFY(std::fabs(block[0] - 0.5 * std::pow(10.0, -6.0 / 20.0)) < 1e-7);
}

// With no damping the tail must fall 60 dB over the decay time: measured between two windows
// half a decay time apart, it falls 30 dB (within 3 dB; the tank's density varies).
void AudioEffectsTest::reverbDecayTime()
{
    const double decay = 1.0;
    AudioEffects effects = prepared({{"type", "reverb"}, {"decaySeconds", decay}, {"dampingPct", 0},
                                     {"roomPct", 50}, {"preDelayMs", 0}, {"mixPct", 100}});
    const int frames = 96000;
    QList<float> block(frames, 0.0f);
    block[0] = 1.0f;
    processInBlocks(effects, block, 1, 480);
    // Averages over 0.1 s, or 4800 samples, to even out single reflections. It reads the block by
    // reference, so it must be called after processing.
    auto rms = [&block](double fromSeconds) {
        double sum = 0.0;
        const int from = int(fromSeconds * Rate);
        const int count = int(0.1 * Rate);
        for (int f = from; f < from + count; ++f)
            sum += double(block[f]) * block[f];
        return std::sqrt(sum / count);
    };
    const double fall = db(rms(0.2)) - db(rms(0.2 + decay / 2));
    QVERIFY2(std::fabs(fall - 30.0) <= 3.0, qPrintable(QString("fell %1 dB").arg(fall)));
}

void AudioEffectsTest::reverbPreDelay()
{
    AudioEffects effects = prepared({{"type", "reverb"}, {"preDelayMs", 20}, {"mixPct", 100}});
    QList<float> block(4800, 0.0f);
    block[0] = 1.0f;
    effects.process(block.data(), 4800, 1);
    // The value -1 means nothing was found, so an output that stays silent fails the check below
    // as well. 20 ms are 960 frames, the earliest point at which the fully wet output may start.
    int first = -1;
    for (int f = 0; f < 4800 && first < 0; ++f) {
        if (block[f] != 0.0f)
            first = f;
    }
    QVERIFY(first >= 960);
    QVERIFY(prepared({{"type", "reverb"}, {"preDelayMs", 0}}).effects().front().preDelay.length == 0);
}

void AudioEffectsTest::preparingSameChainKeepsState()
{
    const QJsonArray chain{QJsonObject{{"schemaVersion", 2}, {"type", "delay"}, {"timeMs", 1}, {"mixPct", 100}}};
    AudioEffects effects;
    effects.prepare(chain);
    // 1 ms is 48 frames, exactly one block, so the echo of the impulse falls on the first sample
    // of the next block. It can appear there only if the second prepare() kept the delay line.
    QList<float> block(48, 0.0f);
    block[0] = 1.0f;
    effects.process(block.data(), 48, 1);
    effects.prepare(chain);
    QList<float> next(48, 0.0f);
    effects.process(next.data(), 48, 1);
    QCOMPARE(next[0], 1.0f);

    // Any change, even to a disabled record, rebuilds the chain from silence.
    QJsonArray changed = chain;
    changed.append(QJsonObject{{"type", "reverb"}, {"enabled", false}});
    effects.prepare(QJsonArray(chain));
    effects.process(block.data(), 48, 1);
    effects.prepare(changed);
    // The disabled reverb adds no effect, so the size stays 1, yet it makes the array differ from
    // the one prepared before.
    QCOMPARE(int(effects.effects().size()), 1);
    next.fill(0.0f);
    effects.process(next.data(), 48, 1);
    QCOMPARE(next, QList<float>(48, 0.0f));
}

void AudioEffectsTest::stateCarriesAcrossBlocks_data()
{
    // channelsKeepSeparateState runs on these rows as well, so a record added here is tested by
    // both.
    QTest::addColumn<QJsonObject>("record");
    QTest::newRow("lowpass") << QJsonObject{{"type", "lowpass"}, {"cutoffHz", 700}, {"q", 3}};
    QTest::newRow("highpass one-pole") << QJsonObject{{"type", "highpass"}, {"cutoffHz", 300}, {"slopeDb", 6}};
    QTest::newRow("compressor") << QJsonObject{{"type", "compressor"}, {"thresholdDb", -30}, {"attackMs", 3}};
    QTest::newRow("limiter") << QJsonObject{{"type", "limiter"}, {"ceilingDb", -12}};
    QTest::newRow("delay") << QJsonObject{{"type", "delay"}, {"timeMs", 3}, {"feedbackPct", 60}, {"mixPct", 40}};
    QTest::newRow("reverb") << QJsonObject{{"type", "reverb"}, {"preDelayMs", 2}, {"mixPct", 70}};
    QTest::newRow("distortion") << QJsonObject{{"type", "distortion"}, {"driveDb", 18}, {"mixPct", 60}};
}

// Cutting the stream into ragged blocks must not change a single sample: every filter state,
// envelope and line position carries over from one block to the next.
void AudioEffectsTest::stateCarriesAcrossBlocks()
{
    QFETCH(QJsonObject, record);
    const int frames = 9600;
    QList<float> whole(frames * 3);
    // The product of two sines swells and fades, so the gain of the dynamics keeps moving. The
    // index runs over samples, not frames, which gives the three channels slightly different
    // signals.
    for (int i = 0; i < whole.size(); ++i)
        whole[i] = float(0.7 * std::sin(0.011 * i) * std::sin(0.0007 * i));
    QList<float> pieces = whole;
    AudioEffects once = prepared(record);
    once.process(whole.data(), frames, 3);
    AudioEffects ragged = prepared(record);
    int f = 0;
    // The sizes add up to 2835 frames, with single-frame blocks and one far longer than the
    // 144-frame delay among them. The call after the loop takes the remaining 6765.
    for (int size : {1, 7, 480, 13, 2000, 1, 333}) {
        ragged.process(pieces.data() + f * 3, size, 3);
        f += size;
    }
    ragged.process(pieces.data() + f * 3, frames - f, 3);
    QCOMPARE(pieces, whole);
}

void AudioEffectsTest::channelsKeepSeparateState_data()
{
    stateCarriesAcrossBlocks_data();
}

// A signal on one channel of an 8-channel block comes out as it does from a mono block: no
// channel leaks into another (the dynamics, which link channels, see only silence beside it).
void AudioEffectsTest::channelsKeepSeparateState()
{
    QFETCH(QJsonObject, record);
    const int frames = 4800;
    QList<float> mono(frames);
    for (int i = 0; i < frames; ++i)
        mono[i] = float(0.6 * std::sin(0.02 * i));
    QList<float> wide(frames * 8, 0.0f);
    for (int i = 0; i < frames; ++i)
        wide[i * 8 + 5] = mono[i];
    AudioEffects alone = prepared(record);
    alone.process(mono.data(), frames, 1);
    AudioEffects shared = prepared(record);
    shared.process(wide.data(), frames, 8);
    for (int i = 0; i < frames; ++i) {
        QCOMPARE(wide[i * 8 + 5], mono[i]);
        QCOMPARE(wide[i * 8], 0.0f);
    }
}

void AudioEffectsTest::nonFiniteAndDenormalInput_data()
{
    QTest::addColumn<QJsonObject>("record");
    // A low cutoff with a high q rings for long: the time constant is q / (pi * 20 Hz), about 0.16
    // s. Over 20 s of silence that is a decay of about e^-126, tiny but not zero in double
    // arithmetic, so the exact zeros the test asks for cannot come from decay alone.
    QTest::newRow("lowpass") << QJsonObject{{"type", "lowpass"}, {"cutoffHz", 20}, {"q", 10}};
    QTest::newRow("highpass one-pole") << QJsonObject{{"type", "highpass"}, {"slopeDb", 6}};
    QTest::newRow("compressor") << QJsonObject{{"type", "compressor"}, {"outputDb", 24}};
    QTest::newRow("limiter") << QJsonObject{{"type", "limiter"}};
    // Decay alone does not empty this line either: 0.95 times the smallest denormal rounds back to
    // that same denormal.
    QTest::newRow("delay") << QJsonObject{{"type", "delay"}, {"timeMs", 1}, {"feedbackPct", 95}, {"mixPct", 100}};
    QTest::newRow("reverb") << QJsonObject{{"type", "reverb"}, {"decaySeconds", 2}, {"mixPct", 100}};
    QTest::newRow("distortion") << QJsonObject{{"type", "distortion"}, {"driveDb", 36}, {"mixPct", 50}};
}

// NaN, infinities, huge and denormal samples never come out, and once the input falls silent
// every output and state settles to exact zero instead of lingering as denormals.
void AudioEffectsTest::nonFiniteAndDenormalInput()
{
    QFETCH(QJsonObject, record);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000;
    AudioEffects hostileEffects = prepared(record);
    // Eight values for eight channels: a channel holds the same one for the whole block, and
    // effects that link their channels meet NaN, infinities and ordinary samples in one frame.
    const QList<float> hostile = {nan, inf, -inf, 3.0e38f, -3.0e38f, denormal, 0.5f, -denormal};
    QList<float> block;
    for (int i = 0; i < 480; ++i)
        block << hostile;
    for (int round = 0; round < 20; ++round) {
        // The input is copied afresh because processing overwrites it, while the effects object
        // lives on, so a NaN caught in its state would show in later rounds.
        QList<float> copy = block;
        processInBlocks(hostileEffects, copy, 8, 480);
        for (float sample : copy)
            QVERIFY(std::isfinite(sample));
    }

    // A tone with denormal dust on the other channels, then a long silence: no output is ever
    // subnormal and the tails end in exact zeros.
    AudioEffects effects = prepared(record);
    QList<float> tone(4800 * 8, 0.0f);
    for (int f = 0; f < 4800; ++f) {
        tone[f * 8] = float(0.5 * std::sin(0.05 * f));
        for (int c = 1; c < 8; ++c)
            tone[f * 8 + c] = (f % 2 ? 1 : -1) * denormal;
    }
    processInBlocks(effects, tone, 8, 480);
    QList<float> silence(48000 * 8, 0.0f);
    // Twenty runs of one second each; the checks after the loop see the output of the last one.
    for (int second = 0; second < 20; ++second) {
        silence.fill(0.0f);
        processInBlocks(effects, silence, 8, 480);
        for (float sample : silence)
            QVERIFY(std::isfinite(sample) && std::fpclassify(sample) != FP_SUBNORMAL);
    }
    for (float sample : silence.last(480 * 8))
        QCOMPARE(sample, 0.0f);
    // Silent output does not prove that the effect is at rest, so the filter memory and the
    // envelope are read directly.
    for (const AudioEffects::Effect& effect : effects.effects()) {
        for (int c = 0; c < 8; ++c)
            QVERIFY(effect.z1[c] == 0.0 && effect.z2[c] == 0.0);
        QCOMPARE(effect.envelope, 0.0);
    }
}

void AudioEffectsTest::ignoresUnusableBlocks()
{
    // This drive at full mix would turn 0.5 into about 0.9999, so a block that was processed after
    // all is easy to tell from an untouched one.
    AudioEffects effects = prepared({{"type", "distortion"}, {"driveDb", 20}, {"mixPct", 100}});
    QList<float> nine(9 * 4, 0.5f);
    // With nine channels the whole block has to come back unchanged, not with its first eight
    // channels processed.
    effects.process(nine.data(), 4, 9);
    QCOMPARE(nine, QList<float>(9 * 4, 0.5f));
    effects.process(nullptr, 4, 2);
    effects.process(nine.data(), 0, 2);
    QCOMPARE(nine, QList<float>(9 * 4, 0.5f));

    // An object that was not prepared passes audio through, even the 2.0 above full scale.
    AudioEffects empty;
    QList<float> block = {0.25f, 2.0f};
    empty.process(block.data(), 1, 2);
    QCOMPARE(block, QList<float>({0.25f, 2.0f}));
    AudioEffects disabled;
    disabled.prepare(QJsonArray{QJsonObject{{"type", "distortion"}, {"mixPct", 100}, {"enabled", false}}});
    disabled.process(block.data(), 1, 2);
    QCOMPARE(block, QList<float>({0.25f, 2.0f}));
}

QTEST_GUILESS_MAIN(AudioEffectsTest)
#include "audioeffects_test.moc"
