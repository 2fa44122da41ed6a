/*
 * Compares the embedded mixer with a second calculation of the same mix, done frame by frame with
 * bounds worked out by hand. Each configuration pushes three sine blocks and one constant mono
 * block, renders five windows, and compares the samples, then the running counters, and last the
 * muted output. Frame numbers assume 48 frames per millisecond, so a changed offset or trim in the
 * sources also means new bounds in expectedWindow().
 */
#include "selfcheck/mixerenveloperegression.h"

#include "engine/cueplayback.h"
#include "output/embeddedaudiomixer.h"
#include "selfcheck/floataudiobuffer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

constexpr double MasterDb = 4.0;
constexpr int BlockFrames = 480;
constexpr int WindowFrames = 360;

struct CopiedBlock
{
    qint64 start = 0;
    QList<float> samples;
};

struct Reference
{
    quint64 missing = 0;
    quint64 clipped = 0;
    double peak = 0.0;
};

// Trim 1 to 32 ms shifted by -2 ms plays from -1 to 30 ms, which is frames -48 to 1439; the switch
// turns markers and fades on together.
QJsonObject sourceA(bool envelope)
{
    QJsonArray markers;
    if (envelope) {
        markers = {QJsonObject{{"positionMs", 3}, {"db", -2}}, QJsonObject{{"positionMs", 9}, {"db", 1}},
                   QJsonObject{{"positionMs", 24}, {"db", -12}}};
    }
    return {{"id", "a"},
            {"offsetMs", -2},
            {"gainDb", -1},
            {"gainMarkers", markers},
            {"settings", QJsonObject{{"inMs", 1}, {"outMs", 32}, {"fadeInMs", envelope ? 6 : 0},
                                     {"fadeOutMs", envelope ? 8 : 0}}}};
}

// Plays from 5 to 45 ms, frames 240 to 2159.
QJsonObject sourceB(bool muted)
{
    return {{"id", "b"}, {"offsetMs", 5}, {"gainDb", 0}, {"muted", muted},
            {"settings", QJsonObject{{"inMs", 0}, {"outMs", 40}}}};
}

QList<float> sineBlock(int s, int channels)
{
    QList<float> samples(qsizetype(BlockFrames) * channels);
    for (int k = 0; k < BlockFrames; ++k) {
        for (int c = 0; c < channels; ++c)
            samples[k * channels + c] = float(0.8 * std::sin(0.019 * (s + k + c)));
    }
    // The blocks carry the same sine values where they overlap, so this sample is what tells them
    // apart. In mono the second block's NaN lands on output frame 305, where the first block must
    // win, and the third's on 1121, where it must add nothing.
    samples[17] = std::numeric_limits<float>::quiet_NaN();
    return samples;
}

// The mixing rules restated frame by frame: windows, first-pushed block wins, linear fades,
// envelope plus master level, mono to the first channel, NaN adds nothing, hard clipping.
QList<float> expectedWindow(qint64 w, int n, bool bMuted, bool envelope, const QJsonObject& a,
                            const QList<CopiedBlock>& blocks, Reference& reference)
{
    QList<float> expected(qsizetype(WindowFrames) * n, 0.0f);
    // 0.9 raised by 4 dB is about 1.43, so this source alone already exceeds full scale.
    const float bSample = float(double(0.9f) * std::pow(10.0, MasterDb / 20.0));
    for (qint64 f = w; f < w + WindowFrames; ++f) {
        float* frame = expected.data() + (f - w) * n;
        if (f >= -48 && f <= 1439) {
            const CopiedBlock* block = nullptr;
            // The blocks cover frames -96 to 383, 288 to 767 and 1104 to 1583, so 768 to 1103
            // count as missing.
            for (const CopiedBlock& candidate : blocks) {
                if (candidate.start <= f && f <= candidate.start + BlockFrames - 1) {
                    block = &candidate;
                    break;
                }
            }
            if (!block) {
                ++reference.missing;
            } else {
                double fade = 1.0;
                // At frame 96 the fade-in stands at (96 + 48) / 288 = 0.5; near the end the
                // fade-out takes over as the smaller ratio.
                if (envelope)
                    fade = std::clamp(std::min((f + 48) / 288.0, (1440 - f) / 384.0), 0.0, 1.0);
                const double gain = fade * std::pow(10.0, (trackGainAt(a, (f + 96) / 48) + MasterDb) / 20.0);
                for (int c = 0; c < n; ++c) {
                    const float x = block->samples[(f - block->start) * n + c];
                    if (std::isfinite(x))
                        frame[c] += float(x * gain);
                }
            }
        }
        if (!bMuted && f >= 240 && f <= 2159) {
            // The block starts at 10 + 5 = 15 ms, frame 720, and holds 480 frames.
            if (f >= 720 && f <= 1199)
                frame[0] += bSample;
            else
                ++reference.missing;
        }
    }
    return expected;
}

bool matches(const QList<float>& rendered, QList<float>& expected, Reference& reference)
{
    if (rendered.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        float& e = expected[i];
        // The peak and the clip count are taken before clamping; the negated comparison below
        // makes a NaN in the output fail.
        reference.peak = std::max(reference.peak, double(std::fabs(e)));
        if (std::fabs(e) > 1.0f) {
            ++reference.clipped;
            e = std::clamp(e, -1.0f, 1.0f);
        }
        if (!(std::fabs(double(rendered[i]) - double(e)) <= 1e-6))
            return false;
    }
    return true;
}

int runConfiguration(int n, bool bMuted, bool envelope)
{
    EmbeddedAudioMixer mixer;
    mixer.channels = n;
    mixer.masterDb = MasterDb;
    const QJsonObject a = sourceA(envelope);
    mixer.sources = QJsonArray{a, sourceB(bMuted)};

    QList<CopiedBlock> blocks;
    for (int s : {0, 384, 1200}) {
        const QList<float> samples = sineBlock(s, n);
        if (!mixer.push(QStringLiteral("a"), SelfCheck::floatAudioBuffer(samples, n, qint64(s) * 1000000 / 48000), -2))
            return 225;
        blocks.append({s - 96, samples});
    }
    if (!mixer.push(QStringLiteral("b"), SelfCheck::floatAudioBuffer(QList<float>(BlockFrames, 0.9f), 1, 10000), 5))
        return 226;

    Reference reference;
    // Frames 250 to 359 and 1000 to 1059 are rendered twice and counted twice on both sides. The
    // last window lies past the first source's end.
    for (qint64 w : {0, 250, 700, 1000, 1500}) {
        QList<float> out;
        mixer.renderInto(w, WindowFrames, true, out);
        QList<float> expected = expectedWindow(w, n, bMuted, envelope, a, blocks, reference);
        if (!matches(out, expected, reference))
            return 227;
    }
    if (mixer.missingSamples != reference.missing || mixer.clippedSamples != reference.clipped
        || !(std::fabs(mixer.peak - reference.peak) <= 1e-6)) {
        return 228;
    }
    // Muting comes after the counters are compared, so this render cannot disturb them.
    mixer.muted = true;
    const QList<float> silent = mixer.render(0, WindowFrames, true);
    for (float sample : silent) {
        if (sample != 0.0f)
            return 229;
    }
    return 0;
}

} // namespace

int mixerEnvelopeRegression()
{
    for (int n : {1, 2, 6, 8}) {
        for (bool bMuted : {false, true}) {
            for (bool envelope : {false, true}) {
                if (const int code = runConfiguration(n, bMuted, envelope))
                    return code;
            }
        }
    }
    return 0;
}
