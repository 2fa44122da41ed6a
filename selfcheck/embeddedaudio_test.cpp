/*
 * Pushes synthetic 48 kHz PCM through the embedded audio mixer and the effect chains and compares
 * what comes out with values worked out beforehand. A step that needs a mixer or a chain builds
 * its own, so no audio carries over into the next step, and it returns 0 or the code of the check
 * that failed. The entry function runs the steps in a fixed order and stops at the first code that
 * is not 0. Comparisons written as !(difference <= limit) also fail on a NaN, which a plain >
 * would let through.
 */
#include "selfcheck/embeddedaudio_test.h"

#include "output/audioeffects.h"
#include "output/embeddedaudiomixer.h"
#include "selfcheck/floataudiobuffer.h"
#include "selfcheck/mixerenveloperegression.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

QAudioBuffer buffer(const QList<float>& samples, int channels, qint64 startTimeUs = 0)
{
    return SelfCheck::floatAudioBuffer(samples, channels, startTimeUs);
}

// One block of 480 frames, silent but for the last channel of frame 0. That channel has index (f +
// 1) * channels - 1 in frame f, so an echo 48 frames later sits at 49 * channels - 1.
QList<float> impulse(int channels)
{
    QList<float> samples(480 * channels, 0.0f);
    samples[channels - 1] = 0.5f;
    return samples;
}

// 4800 stereo frames, or 100 ms. Left and right differ in size and sign, so swapped or merged
// channels show up.
QList<float> levelSamples()
{
    QList<float> samples;
    samples.reserve(4800 * 2);
    for (int f = 0; f < 4800; ++f)
        samples << 0.25f << -0.5f;
    return samples;
}

bool silent(const QList<float>& samples)
{
    // The comparison is exact, so even a faint residue fails; an empty list counts as silent.
    for (float s : samples) {
        if (s != 0.0f)
            return false;
    }
    return true;
}

// A one-source chain fully wet at 1 ms must keep its delay line across unchanged source lists
// and must never make the render reallocate the owner's list.
int effectReuse(int n)
{
    // At 100 % mix only the echo is heard, and without feedback there is a single one, 1 ms or 48
    // frames after the input.
    const QJsonObject reuse{{"id", "reuse"},
                            {"audioEffects", QJsonArray{QJsonObject{{"schemaVersion", 2}, {"type", "delay"},
                                                                    {"timeMs", 1}, {"mixPct", 100},
                                                                    {"feedbackPct", 0}}}}};
    const QJsonArray list{reuse};
    EmbeddedAudioMixer mixer;
    mixer.channels = n;
    mixer.setSources(list);
    if (!mixer.push(QStringLiteral("reuse"), buffer(impulse(n), n), 0))
        return 342;
    QList<float> out;
    out.reserve(3840);
    // 3840 samples hold 480 frames of 8 channels, the largest block rendered here, so a changed
    // address means that the list got new storage.
    const float* storage = out.constData();
    mixer.renderInto(0, 480, true, out);
    if (out.constData() != storage || out.value(49 * n - 1) != 0.5f)
        return 343;
    for (int i = 0; i < 100; ++i) {
        mixer.setSources(list);
        mixer.renderInto(0, 480, true, out);
        if (out.constData() != storage)
            return 344;
    }
    mixer.muted = true;
    mixer.renderInto(0, 480, true, out);
    if (!silent(out))
        return 345;
    mixer.clear();
    mixer.muted = false;
    mixer.setSources(list);
    if (!mixer.push(QStringLiteral("reuse"), buffer(impulse(n), n), 0))
        return 346;
    // After clear() the same impulse is pushed at the same time again: frame 0 must stay silent,
    // as no dry signal is mixed in, and the echo must return in frame 48.
    mixer.renderInto(0, 480, true, out);
    if (out.value(n - 1) != 0.0f || out.value(49 * n - 1) != 0.5f)
        return 347;
    return 0;
}

// The window from 20 to 40 ms is frames 960 to 1919. Renders at 0 and at 1920 lie outside it and
// must not count as missing audio; the one at 960 lies inside with nothing queued, so its 480
// frames must.
int runtimeWindow()
{
    EmbeddedAudioMixer mixer;
    mixer.sources = QJsonArray{QJsonObject{{"id", "trim"},
                                           {"runtimeStartMs", 20},
                                           {"runtimeEndMs", 40},
                                           {"settings", QJsonObject{{"inMs", 0}, {"outMs", 1000}}}}};
    mixer.render(0, 480, true);
    mixer.render(1920, 480, true);
    if (mixer.missingSamples != 0)
        return 338;
    mixer.render(960, 480, true);
    if (mixer.missingSamples != 480)
        return 339;
    // This buffer starts at 20000 us and fills the window exactly. Rendering from frame 1440
    // yields 480 stereo frames, thus 960 samples, of 0.25 and then silence past the end, with no
    // more missing samples.
    mixer.push(QStringLiteral("trim"), buffer(QList<float>(960 * 2, 0.25f), 2, 20000), 0);
    const QList<float> out = mixer.render(1440, 960, true);
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i] != (i < 960 ? 0.25f : 0.0f))
            return 340;
    }
    if (mixer.missingSamples != 480)
        return 341;
    return 0;
}

int equalPowerTable()
{
    // 10001 points, both ends included; halfway, at x = 0.5, the gain is about 0.7071.
    for (int i = 0; i <= 10000; ++i) {
        const double x = i / 10000.0;
        if (std::fabs(cachedEqualPowerGain(x) - std::sin(x * std::numbers::pi / 2.0)) > 1e-7)
            return 330;
    }
    return 0;
}

// A delay record without a schemaVersion: the impulse leaves frame 0, returns whole in frame 48
// and again in frame 96 at 0.75 * 0.35 = 0.2625. The other seven channels must stay silent.
int legacyDelay()
{
    AudioEffects effects;
    effects.prepare(QJsonArray{QJsonObject{{"type", "delay"}, {"amount", 1}, {"timeMs", 1}}});
    QList<float> block(100 * 8, 0.0f);
    block[7] = 0.75f;
    effects.process(block.data(), 100, 8);
    for (int f = 0; f < 100; ++f) {
        for (int c = 0; c < 8; ++c) {
            double expected = 0.0;
            if (c == 7 && f == 48)
                expected = 0.75;
            else if (c == 7 && f == 96)
                expected = 0.2625;
            if (!(std::fabs(block[f * 8 + c] - expected) <= 1e-6))
                return 331;
        }
    }
    return 0;
}

int limiterCeiling()
{
    AudioEffects effects;
    effects.prepare(QJsonArray{QJsonObject{{"type", "limiter"}}});
    QList<float> block(256 * 8, 3.0f);
    effects.process(block.data(), 256, 8);
    for (float s : block) {
        // The finiteness test is needed because a NaN compares false with any ceiling.
        if (!std::isfinite(s) || std::fabs(s) > 0.951f)
            return 332;
    }
    return 0;
}

// The louder channel sets one gain for all. 0.5 is -6.02 dB, 13.98 dB over the threshold; ratio 4
// takes off three quarters of that, 10.48 dB, a factor of 0.29907. So 0.5 becomes 0.149535 and
// 0.25 becomes 0.074767. Only the last frame is judged, 100 ms in, long after the 0.1 ms attack.
int compressorSettling()
{
    AudioEffects effects;
    effects.prepare(QJsonArray{QJsonObject{{"schemaVersion", 2}, {"type", "compressor"}, {"thresholdDb", -20},
                                           {"ratio", 4}, {"attackMs", 0.1}, {"releaseMs", 60}, {"outputDb", 0}}});
    QList<float> block(4800 * 8, 0.0f);
    for (int f = 0; f < 4800; ++f) {
        block[f * 8] = 0.5f;
        block[f * 8 + 7] = 0.25f;
    }
    effects.process(block.data(), 4800, 8);
    const float* last = block.constData() + 4799 * 8;
    if (!(std::fabs(last[0] - 0.149534878) <= 1e-5) || !(std::fabs(last[7] - 0.074767439) <= 1e-5))
        return 335;
    for (int c = 1; c < 7; ++c) {
        if (last[c] != 0.0f)
            return 336;
    }
    return 0;
}

int neutralChain()
{
    AudioEffects effects;
    effects.prepare(QJsonArray{QJsonObject{{"schemaVersion", 2}, {"type", "delay"}, {"mixPct", 0}},
                               QJsonObject{{"schemaVersion", 2}, {"type", "reverb"}, {"mixPct", 0}},
                               QJsonObject{{"schemaVersion", 2}, {"type", "distortion"}, {"mixPct", 0}},
                               QJsonObject{{"schemaVersion", 2}, {"type", "compressor"}, {"ratio", 1}}});
    QList<float> original(2048);
    for (int i = 0; i < 2048; ++i)
        original[i] = float(0.4 * std::sin(0.037 * i));
    // The lists share storage until data() detaches the copy, so the original stays as the
    // reference. The bytes are compared because == would accept -0.0 for 0.0.
    QList<float> copy = original;
    effects.process(copy.data(), 256, 8);
    if (copy.size() != original.size()
        || std::memcmp(copy.constData(), original.constData(), size_t(copy.size()) * sizeof(float)) != 0) {
        return 337;
    }
    return 0;
}

// Each new source list drops the queues of sources it no longer names, so churning through
// 50 ids never reaches the 32-queue limit.
int sourceChurn()
{
    EmbeddedAudioMixer mixer;
    const QAudioBuffer silence = buffer(QList<float>(480 * 2, 0.0f), 2);
    for (int i = 0; i < 50; ++i) {
        const QString id = QString::number(i);
        mixer.setSources(QJsonArray{QJsonObject{{"id", id}}});
        if (!mixer.push(id, silence, 0))
            return 333;
    }
    if (mixer.diagnostics().size() != 1)
        return 334;
    return 0;
}

float left(const QList<float>& out)
{
    return out.value(0);
}

// One mixer serves the whole sequence, so the order matters: audio pushed at the start is rendered
// again by later checks. The JSON objects are values, so an edit counts only once it is stored
// back into the source and the source into the mixer.
int levelsAndFades()
{
    EmbeddedAudioMixer mixer;
    QJsonObject a{{"id", "a"}, {"settings", QJsonObject{{"inMs", 0}, {"outMs", 100}}}};
    QJsonObject b = a;
    b.insert("id", "b");
    b.insert("offsetMs", 50);
    const QList<float> level = levelSamples();
    mixer.sources = QJsonArray{a};
    if (!mixer.push(QStringLiteral("a"), buffer(level, 2), 0))
        return 210;
    QList<float> out = mixer.render(0, 480, true);
    if (!(std::fabs(out.value(0) - 0.25) <= 1e-5) || !(std::fabs(out.value(1) + 0.5) <= 1e-5))
        return 211;
    // -6.02 dB is a factor of 0.5, so 0.25 becomes 0.125.
    mixer.masterDb = -6.020599913;
    if (!(std::fabs(left(mixer.render(0, 480, true)) - 0.125) <= 1e-4))
        return 212;
    mixer.muted = true;
    if (left(mixer.render(0, 480, true)) != 0.0f)
        return 213;
    mixer.muted = false;
    mixer.masterDb = 0.0;

    // b starts at 50 ms, which is frame 2400. There both sources sound: 0.25 + 0.25 on the left,
    // -0.5 - 0.5 on the right, which must reach -1.0 exactly.
    mixer.sources = QJsonArray{a, b};
    mixer.push(QStringLiteral("b"), buffer(level, 2), 50);
    out = mixer.render(2400, 480, true);
    if (!(std::fabs(out.value(0) - 0.5) <= 1e-4) || out.value(1) != -1.0f)
        return 214;
    b.insert("muted", true);
    mixer.sources = QJsonArray{a, b};
    if (left(mixer.render(2400, 480, true)) != 0.25f)
        return 215;
    QJsonObject settings = a.value("settings").toObject();
    // Frame 2400 is halfway through a linear 100 ms fade, so 0.25 becomes 0.125. Frame 4800 is the
    // out point and already silent.
    settings.insert("fadeInMs", 100);
    a.insert("settings", settings);
    mixer.sources = QJsonArray{a};
    if (!(std::fabs(left(mixer.render(2400, 1, true)) - 0.125) <= 1e-4))
        return 216;
    if (left(mixer.render(4800, 480, true)) != 0.0f)
        return 217;
    mixer.clear();
    if (left(mixer.render(0, 480, true)) != 0.0f)
        return 218;
    // Four seconds of audio with no render in between must overrun the queue and be counted as
    // dropped.
    for (int i = 0; i < 40; ++i)
        mixer.push(QStringLiteral("a"), buffer(level, 2, qint64(i) * 100000), 0);
    if (mixer.droppedBuffers == 0)
        return 219;
    return 0;
}

} // namespace

int embeddedAudioSelfTest()
{
    if (const int code = mixerEnvelopeRegression())
        return code;
    // Mono, stereo, 5.1 and 7.1 sized blocks each get a fresh mixer.
    for (int n : {1, 2, 6, 8}) {
        if (const int code = effectReuse(n))
            return code;
    }
    for (auto step : {runtimeWindow, equalPowerTable, legacyDelay, limiterCeiling, compressorSettling, neutralChain,
                      sourceChurn, levelsAndFades}) {
        if (const int code = step())
            return code;
    }
    return 0;
}
