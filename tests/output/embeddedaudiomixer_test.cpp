/*
 * Exercises an audio mixer that queues 48 kHz float blocks per source id and sums them into
 * interleaved output on request. A typical case pushes synthetic blocks from the helpers, installs
 * source records, renders from an absolute frame number, and compares samples, counters or the
 * diagnostics JSON. Block starts are in microseconds, record times in milliseconds and render
 * positions in frames, so 1 ms is 48 frames throughout. Mixers are local to a case, but within one
 * the order of calls matters, because both pushing and rendering change queues and counters.
 */
#include "output/embeddedaudiomixer.h"
#include "selfcheck/floataudiobuffer.h"

#include <QAudioFormat>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <numbers>

using SelfCheck::floatAudioBuffer;

namespace {

// The frame count is widened to qsizetype before the multiplication, so the product is not
// computed in int. As all samples are equal, a wrong gain shows directly as a wrong value.
QAudioBuffer constant(int frames, int channels, float value, qint64 startUs = 0)
{
    return floatAudioBuffer(QList<float>(qsizetype(frames) * channels, value), channels, startUs);
}

// A sine of amplitude 0.6 whose phase depends on the start time and the interleaved index. Blocks
// with different starts, and the channels of one frame, therefore differ, so a comparison notices
// the wrong block, channel or offset.
QAudioBuffer ramp(int frames, int channels, qint64 startUs)
{
    QList<float> samples(qsizetype(frames) * channels);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(0.001 * double(startUs) + 0.013 * double(i)) * 0.6);
    return floatAudioBuffer(samples, channels, startUs);
}

// Builds 480 frames of zero bytes in a format of the caller's choice. The byte count comes from
// bytesPerFrame, so the format must be complete first: stereo Int16 gives 480 * 4 = 1920 bytes.
QAudioBuffer withFormat(int rate, int channels, QAudioFormat::SampleFormat sampleFormat, qint64 startUs)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return QAudioBuffer(QByteArray(480 * format.bytesPerFrame(), '\0'), format, startUs);
}

// The smallest record the cases use: an id and a media window. The default window spans 0 to 1000
// ms, so audio or renders beyond frame 48000 need a larger outMs.
QJsonObject source(const QString& id, qint64 inMs = 0, qint64 outMs = 1000)
{
    return {{"id", id}, {"settings", QJsonObject{{"inMs", inMs}, {"outMs", outMs}}}};
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the rows
// for the slot of the same name without that ending, so the two must be renamed together.
class EmbeddedAudioMixerTest : public QObject
{
    Q_OBJECT

private slots:
    void pushRefusals_data();
    void pushRefusals();
    void sourceLimit();
    void backwardsAndReplacement();
    void queueBoundDropsOldest();
    void notPlayingLeavesCountersAlone_data();
    void notPlayingLeavesCountersAlone();
    void monoFeedsFirstChannelOnly();
    void fadeGains();
    void gainEnvelopeAddsMaster();
    void constantLevelPathMatchesFrameByFrame_data();
    void constantLevelPathMatchesFrameByFrame();
    void clippingCounters();
    void missingFramesWithoutQueue();
    void sourceFromItsFirstAudio();
    void renderingKeepsRecentAudio();
    void renderReusesStorage();
    void setSourcesPrunesQueues();
    void effectsRunAtPush();
    void diagnosticsOfEmptiedQueue();
    void equalPowerGainEnds();
};

void EmbeddedAudioMixerTest::pushRefusals_data()
{
    QTest::addColumn<QAudioBuffer>("buffer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("dropped");
    QTest::newRow("stereo float") << constant(480, 2, 0.1f) << true << 0;
    QTest::newRow("8 channels") << constant(480, 8, 0.1f) << true << 0;
    QTest::newRow("96000 frames") << constant(96000, 1, 0.1f) << true << 0;
    // One frame more than two seconds at 48 kHz. This is the only row whose refusal also counts as
    // a dropped buffer; the format, time and validity refusals leave that counter alone.
    QTest::newRow("96001 frames") << constant(96001, 1, 0.1f) << false << 1;
    QTest::newRow("44.1 kHz") << withFormat(44100, 2, QAudioFormat::Float, 0) << false << 0;
    QTest::newRow("16-bit") << withFormat(48000, 2, QAudioFormat::Int16, 0) << false << 0;
    QTest::newRow("9 channels") << withFormat(48000, 9, QAudioFormat::Float, 0) << false << 0;
    // The block's own start must not be negative. A negative offset is a different matter: the
    // accepted rows are pushed with offset -5 as well.
    QTest::newRow("negative start time") << constant(480, 2, 0.1f, -10) << false << 0;
    QTest::newRow("invalid") << QAudioBuffer() << false << 0;
}

void EmbeddedAudioMixerTest::pushRefusals()
{
    QFETCH(QAudioBuffer, buffer);
    QFETCH(bool, accepted);
    QFETCH(int, dropped);
    EmbeddedAudioMixer mixer;
    QCOMPARE(mixer.push("a", buffer, -5), accepted);
    QCOMPARE(mixer.droppedBuffers, quint64(dropped));
    // A refused push must not leave an empty queue behind, so diagnostics has an entry only when
    // the block was accepted.
    QCOMPARE(mixer.diagnostics().size(), accepted ? 1 : 0);
}

void EmbeddedAudioMixerTest::sourceLimit()
{
    EmbeddedAudioMixer mixer;
    // No source records are installed, so a queue opens for any id that is pushed. Ids "0" to "31"
    // use up all 32 places.
    for (int i = 0; i < 32; ++i)
        QVERIFY(mixer.push(QString::number(i), constant(48, 1, 0.1f), 0));
    QVERIFY(!mixer.push("33rd", constant(48, 1, 0.1f), 0));
    QCOMPARE(mixer.droppedBuffers, quint64(1));
    // The limit concerns new ids only. "7" already has a queue, and its second block starts at
    // 1000 us, exactly where the first 48 frames end.
    QVERIFY(mixer.push("7", constant(48, 1, 0.1f, 1000), 0));
}

void EmbeddedAudioMixerTest::backwardsAndReplacement()
{
    EmbeddedAudioMixer mixer;
    mixer.sources = {source("a")};
    // Covers frames 480 to 959. The next push starts at 0, before the newest queued start, and so
    // must be refused and counted as backwards.
    QVERIFY(mixer.push("a", constant(480, 2, 0.1f, 10000), 0));
    QVERIFY(!mixer.push("a", constant(480, 2, 0.2f, 0), 0));
    QCOMPARE(mixer.diagnostics()[0].toObject()["backwards"].toInt(), 1);
    // Same start: the newer block replaces the older.
    QVERIFY(mixer.push("a", constant(480, 2, 0.3f, 10000), 0));
    QCOMPARE(mixer.render(480, 1, true).value(0), 0.3f);
    // A later push may overlap the tail; the earlier block still wins there.
    QVERIFY(mixer.push("a", constant(480, 2, 0.4f, 15000), 0));
    // The new block starts at 15 ms, frame 720, and the older one ends at frame 960. Frame 719 is
    // thus the last before the overlap and frame 960 the first after it.
    QCOMPARE(mixer.render(719, 1, true).value(0), 0.3f);
    QCOMPARE(mixer.render(960, 1, true).value(0), 0.4f);
    const QJsonObject diagnostics = mixer.diagnostics()[0].toObject();
    // Input frames count all four pushes, the refused one included. The refused block's start at 0
    // does not reach firstInputMs, which stays at 10. The queue ends at 15 + 10 = 25 ms.
    QCOMPARE(diagnostics["inputFrames"].toInt(), 4 * 480);
    QCOMPARE(diagnostics["firstInputMs"].toInt(), 10);
    QCOMPARE(diagnostics["lastInputMs"].toInt(), 15);
    QCOMPARE(diagnostics["queueFirstMs"].toInt(), 10);
    QCOMPARE(diagnostics["queueEndMs"].toInt(), 25);
}

void EmbeddedAudioMixerTest::queueBoundDropsOldest()
{
    EmbeddedAudioMixer mixer;
    // 201 blocks of 1 ms hold far less than two seconds, so it is the number of blocks that
    // reaches its bound. The block at 0 ms goes and the queue then begins at 1 ms.
    for (int i = 0; i < 201; ++i)
        QVERIFY(mixer.push("a", constant(48, 1, 0.1f, qint64(i) * 1000), 0));
    QCOMPARE(mixer.droppedBuffers, quint64(1));
    QCOMPARE(mixer.diagnostics()[0].toObject()["queueFirstMs"].toInt(), 1);

    EmbeddedAudioMixer span;
    // Two blocks of one second fill the two-second span exactly, which is still allowed. The
    // single frame pushed at 2 s exceeds it and costs the oldest block.
    QVERIFY(span.push("a", constant(48000, 1, 0.1f, 0), 0));
    QVERIFY(span.push("a", constant(48000, 1, 0.1f, 1000000), 0));
    QCOMPARE(span.droppedBuffers, quint64(0));
    QVERIFY(span.push("a", constant(1, 1, 0.1f, 2000000), 0));
    QCOMPARE(span.droppedBuffers, quint64(1));
    // A single block is never trimmed away, however long.
    EmbeddedAudioMixer single;
    QVERIFY(single.push("a", constant(96000, 1, 0.1f, 0), 0));
    QCOMPARE(single.diagnostics()[0].toObject()["queueEndMs"].toInt(), 2000);
}

void EmbeddedAudioMixerTest::notPlayingLeavesCountersAlone_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<double>("masterDb");
    QTest::newRow("paused") << false << false << 0.0;
    QTest::newRow("muted") << true << true << 0.0;
    // A master level of exactly -60 dB already counts as silence, not only levels below it.
    QTest::newRow("master -60") << true << false << -60.0;
    QTest::newRow("master below -60") << true << false << -80.0;
}

void EmbeddedAudioMixerTest::notPlayingLeavesCountersAlone()
{
    QFETCH(bool, playing);
    QFETCH(bool, muted);
    QFETCH(double, masterDb);
    EmbeddedAudioMixer mixer;
    mixer.sources = {source("a"), source("nothing queued")};
    // At 3.0 these samples would clip if mixed, and the second source has no audio and would be
    // counted as missing. Counters left at zero therefore show that no mixing took place.
    mixer.push("a", constant(480, 2, 3.0f), 0);
    mixer.muted = muted;
    mixer.masterDb = masterDb;
    const QList<float> out = mixer.render(0, 480, playing);
    // The output still has its full length, 480 frames times the two default channels, so a caller
    // gets silence and not a short list.
    QCOMPARE(out, QList<float>(960, 0.0f));
    QCOMPARE(mixer.missingSamples, quint64(0));
    QCOMPARE(mixer.clippedSamples, quint64(0));
    QCOMPARE(mixer.peak, 0.0);
}

void EmbeddedAudioMixerTest::monoFeedsFirstChannelOnly()
{
    EmbeddedAudioMixer mixer;
    mixer.sources = {source("mono"), source("surround")};
    mixer.push("mono", constant(48, 1, 0.25f), 0);
    // Six input channels meet two output channels: the first two are mixed and the other four have
    // no place. Mono adds to the first channel alone, giving 0.25 + 0.125 = 0.375 there and 0.125
    // in the second.
    mixer.push("surround", floatAudioBuffer(QList<float>(48 * 6, 0.125f), 6, 0), 0);
    const QList<float> out = mixer.render(0, 48, true);
    for (int f = 0; f < 48; ++f) {
        QCOMPARE(out[f * 2], 0.375f);
        QCOMPARE(out[f * 2 + 1], 0.125f);
    }
}

void EmbeddedAudioMixerTest::fadeGains()
{
    EmbeddedAudioMixer mixer;
    QJsonObject timeline = source("timeline", 0, 2000);
    QJsonObject settings = timeline["settings"].toObject();
    settings["fadeInMs"] = 1000;
    settings["fadeOutMs"] = 500;
    timeline["settings"] = settings;
    QJsonObject runtime = source("runtime", 0, 2000);
    runtime["id"] = "runtime";
    runtime["runtimeStartMs"] = 0;
    runtime["runtimeEndMs"] = 1900;
    runtime["runtimeFadeInMs"] = 1000;
    runtime["runtimeFadeOutMs"] = 400;
    // Two one-second blocks placed end to end cover 0 to 2000 ms. The audio thus lasts past the
    // runtime end at 1900 ms, and the zero expected there comes from the window and not from a
    // lack of samples.
    for (int second = 0; second < 2; ++second) {
        mixer.push("timeline", constant(48000, 1, 1.0f, second * 1000000), 0);
        mixer.push("runtime", constant(48000, 1, 1.0f, second * 1000000), 0);
    }
    mixer.channels = 1;
    mixer.sources = {timeline};
    // The fades in settings are linear. Frame 24000 is 500 ms into a 1000 ms fade-in, gain 0.5;
    // frame 90000 is 1875 ms, 125 ms before the end of a 500 ms fade-out, gain 0.25.
    QVERIFY(std::fabs(mixer.render(24000, 1, true)[0] - 0.5) < 1e-6);
    QVERIFY(std::fabs(mixer.render(96000 - 6000, 1, true)[0] - 0.25) < 1e-6);
    QCOMPARE(mixer.render(96000, 1, true)[0], 0.0f);
    mixer.sources = {runtime};
    // Runtime fades follow a sine, so halfway gives about 0.707 and not 0.5. Going back to frame
    // 24000 also relies on this queue having kept its first block while the renders up to frame
    // 96000 listed only the other source.
    QVERIFY(std::fabs(mixer.render(24000, 1, true)[0] - std::sin(std::numbers::pi / 4)) < 1e-6);
    // 100 ms before the run's end with a 400 ms fade-out: equal-power at a quarter.
    QVERIFY(std::fabs(mixer.render(1800 * 48, 1, true)[0] - std::sin(0.25 * std::numbers::pi / 2)) < 1e-6);
    QCOMPARE(mixer.render(1900 * 48, 1, true)[0], 0.0f);
}

void EmbeddedAudioMixerTest::gainEnvelopeAddsMaster()
{
    EmbeddedAudioMixer mixer;
    mixer.channels = 1;
    mixer.masterDb = -3.0;
    QJsonObject record = source("a", 0, 1000);
    record["gainDb"] = 0;
    // The offset moves media time 0 to 10 ms on the output, which is why the render positions
    // below add 10 to the media time.
    record["offsetMs"] = 10;
    record["gainMarkers"] = QJsonArray{QJsonObject{{"positionMs", 100}, {"db", -20}}};
    mixer.sources = {record};
    mixer.push("a", constant(48000, 1, 0.5f), 10);
    // Media time 50 ms lies halfway from 0 dB to -20 dB.
    const double expected = 0.5 * std::pow(10.0, (-3.0 - 10.0) / 20.0);
    QVERIFY(std::fabs(mixer.render((10 + 50) * 48, 1, true)[0] - expected) < 1e-6);
    // Within one millisecond the level holds.
    const QList<float> ms = mixer.render((10 + 50) * 48, 48, true);
    QCOMPARE(ms.first(), ms.last());
    // Beyond the last marker its level holds: at media time 500 ms the source stays at -20 dB, and
    // with the master the sum is -23 dB.
    const double after = 0.5 * std::pow(10.0, (-3.0 - 20.0) / 20.0);
    QVERIFY(std::fabs(mixer.render((10 + 500) * 48, 1, true)[0] - after) < 1e-6);
}

void EmbeddedAudioMixerTest::constantLevelPathMatchesFrameByFrame_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("frames");
    // The record's window of media 2 to 170 ms at offset -3 lies at -1 to 167 ms, frames -48 to
    // 8016. This row starts before it, and the last row runs past its end.
    QTest::newRow("across in point and gap") << 2 << qint64(-500) << 4000;
    QTest::newRow("inside one block") << 6 << qint64(1000) << 100;
    QTest::newRow("past the queued audio") << 1 << qint64(5000) << 3000;
    QTest::newRow("across the out point") << 8 << qint64(7000) << 2000;
}

// A marker at 0 ms with the record's own level forces the frame-by-frame path at the same
// gain, so both ways of mixing must agree to the bit, missing frames included.
void EmbeddedAudioMixerTest::constantLevelPathMatchesFrameByFrame()
{
    QFETCH(int, channels);
    QFETCH(qint64, start);
    QFETCH(int, frames);
    QJsonObject plain{{"id", "a"}, {"gainDb", -4.5}, {"offsetMs", -3},
                      {"settings", QJsonObject{{"inMs", 2}, {"outMs", 170}}}};
    QJsonObject enveloped = plain;
    enveloped["gainMarkers"] = QJsonArray{QJsonObject{{"positionMs", 0}, {"db", -4.5}}};
    EmbeddedAudioMixer fast;
    EmbeddedAudioMixer slow;
    // The pushed blocks have three channels while the rows ask for 2, 6, 1 or 8, so both ways of
    // mixing also meet surplus and absent input channels.
    for (EmbeddedAudioMixer* mixer : {&fast, &slow}) {
        mixer->channels = channels;
        mixer->masterDb = 1.5;
        // Each block lasts 20 ms. The second overlaps the first, the third overlaps the second and
        // the fourth leaves a 12 ms hole from 40 to 52 ms. The starts must rise, or a push would
        // be refused as backwards.
        for (qint64 startUs : {0, 8000, 20000, 52000})
            QVERIFY(mixer->push("a", ramp(960, 3, startUs), -3));
    }
    fast.sources = {plain};
    slow.sources = {enveloped};
    const QList<float> a = fast.render(start, frames, true);
    const QList<float> b = slow.render(start, frames, true);
    QCOMPARE(a, b);
    QCOMPARE(fast.missingSamples, slow.missingSamples);
    QCOMPARE(fast.peak, slow.peak);
    QCOMPARE(fast.diagnostics(), slow.diagnostics());
}

void EmbeddedAudioMixerTest::clippingCounters()
{
    EmbeddedAudioMixer mixer;
    mixer.sources = {source("a"), source("b")};
    mixer.push("a", constant(100, 2, 1.0f), 0);
    mixer.push("b", constant(100, 2, 1.0f), 0);
    const QList<float> out = mixer.render(0, 100, true);
    // Each sum is 2.0 and is limited to 1.0. Clipping counts samples, not frames, hence 100 * 2 =
    // 200, while the peak keeps the value from before the limit.
    QCOMPARE(out, QList<float>(200, 1.0f));
    QCOMPARE(mixer.clippedSamples, quint64(200));
    QCOMPARE(mixer.peak, 2.0);
    // An absurd level overflows to infinity; the output still holds no NaN.
    QJsonObject loud = source("a");
    loud["gainDb"] = 1e300;
    QJsonObject inverted = source("b");
    inverted["gainDb"] = 1e300;
    mixer.push("b", constant(100, 2, -1.0f, 1000), 0);
    mixer.sources = {loud, inverted};
    // The range stays inside the first 100 frames, where both sources have audio. isfinite asks
    // for more than the absence of NaN: an infinite sample fails too.
    for (float sample : mixer.render(48, 52, true))
        QVERIFY(std::isfinite(sample));
}

void EmbeddedAudioMixerTest::missingFramesWithoutQueue()
{
    EmbeddedAudioMixer mixer;
    QJsonObject record = source("silent", 10, 30);
    record["offsetMs"] = 5;
    record["runtimeStartMs"] = 20;
    mixer.sources = {record};
    // Window: media 10..30 ms at offset 5 is 15..35 ms, from runtime 20 ms: 20..35 ms.
    mixer.render(0, 48 * 100, true);
    // Missing audio is counted per frame and not per channel: 15 ms give 720, although the output
    // is stereo. Asking for a source without a queue must not create a diagnostics entry either.
    QCOMPARE(mixer.missingSamples, quint64(15 * 48));
    QVERIFY(mixer.diagnostics().isEmpty());
    record["muted"] = true;
    mixer.sources = {record};
    mixer.render(0, 48 * 100, true);
    // The counter accumulates over renders, so the same value as before means that the muted
    // source added nothing.
    QCOMPARE(mixer.missingSamples, quint64(15 * 48));
}

// A source placed by its first audio (a pass sought on the sound cards, whose decoder lands a
// packet past the position) lacks nothing before that audio, nor while none came; a hole after
// it is missing as any other, and the audio sounds exactly as without the key.
void EmbeddedAudioMixerTest::sourceFromItsFirstAudio()
{
    EmbeddedAudioMixer placed;
    EmbeddedAudioMixer plain;
    QJsonObject record = source("a", 0, 1000);
    plain.sources = {record};
    record[QLatin1String(EmbeddedAudioMixer::FromFirstAudio)] = true;
    placed.sources = {record};
    placed.render(0, 48 * 40, true);
    QCOMPARE(placed.missingSamples, quint64(0));
    // Audio from 53 ms to 63 ms and from 73 ms to 83 ms: a 10 ms hole between.
    for (EmbeddedAudioMixer* mixer : {&placed, &plain}) {
        mixer->push("a", ramp(480, 2, 53000), 0);
        mixer->push("a", ramp(480, 2, 73000), 0);
    }
    const QList<float> heard = placed.render(48 * 40, 48 * 60, true);
    // The render covers 40 to 100 ms. The 13 ms before the first audio are not counted; the 10 ms
    // hole and the 17 ms from 83 to 100 ms are, which makes 1296 frames.
    QCOMPARE(placed.missingSamples, quint64(10 * 48 + 17 * 48));
    QCOMPARE(heard, plain.render(48 * 40, 48 * 60, true));
}

void EmbeddedAudioMixerTest::renderingKeepsRecentAudio()
{
    EmbeddedAudioMixer mixer;
    mixer.sources = {source("a")};
    mixer.push("a", ramp(480, 2, 0), 0);
    const QList<float> first = mixer.render(0, 480, true);
    // Rendering does not consume the queue: the same range can be rendered again and gives the
    // same samples.
    QCOMPARE(mixer.render(0, 480, true), first);
    // A block that ended 4799 frames before the render start stays; one frame later it goes.
    mixer.render(480 + 4799, 1, true);
    QCOMPARE(mixer.render(0, 480, true), first);
    mixer.render(480 + 4800, 1, true);
    QCOMPARE(mixer.render(0, 480, true), QList<float>(960, 0.0f));
}

void EmbeddedAudioMixerTest::renderReusesStorage()
{
    EmbeddedAudioMixer mixer;
    mixer.channels = 8;
    mixer.sources = {source("a")};
    mixer.push("a", constant(480, 8, 0.1f), 0);
    QList<float> out;
    // Room for the largest render below, 8 channels of 480 frames. The sizes shrink and grow again
    // within it, so the data pointer must not change, while the list's size follows the last
    // render: one frame, eight samples.
    out.reserve(8 * 480);
    const float* storage = out.constData();
    for (int frames : {480, 100, 480, 1})
        mixer.renderInto(0, frames, true, out);
    QCOMPARE(out.constData(), storage);
    QCOMPARE(out.size(), 8);
}

void EmbeddedAudioMixerTest::setSourcesPrunesQueues()
{
    EmbeddedAudioMixer mixer;
    mixer.push("never listed", constant(48, 1, 0.1f), 0);
    // A list with entries drops any queue whose id it does not name, including one filled before a
    // list was ever set.
    mixer.setSources({source("a"), source("b")});
    QCOMPARE(mixer.diagnostics().size(), 0);
    mixer.push("a", constant(48, 1, 0.1f), 0);
    mixer.push("b", constant(48, 1, 0.1f), 0);
    mixer.push("never listed", constant(48, 1, 0.1f), 0);
    // An empty list forgets the listed sources but not queues it never knew.
    mixer.setSources({});
    const QJsonArray left = mixer.diagnostics();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].toObject()["id"].toString(), QString("never listed"));
}

void EmbeddedAudioMixerTest::effectsRunAtPush()
{
    QJsonObject record = source("a");
    // The delay of 1 ms is 48 frames, and with the mix at 100 percent only the delayed signal is
    // heard, so the first block renders silent although it contains the pulse.
    record["audioEffects"] = QJsonArray{QJsonObject{{"schemaVersion", 2}, {"type", "delay"}, {"timeMs", 1},
                                                    {"mixPct", 100}, {"feedbackPct", 0}}};
    QList<float> pulse(96, 0.0f);
    pulse[70] = 0.5f;
    // Starts at 2000 us, frame 96, right behind the first block. The pulse at frame 70 returns at
    // 70 + 48 = 118, which is index 22 here.
    const QAudioBuffer silence = floatAudioBuffer(QList<float>(96, 0.0f), 1, 2000);
    QList<float> echo(96, 0.0f);
    echo[22] = 0.5f;

    // The echo of a pulse late in one block arrives in the next: the line runs on across pushes
    // and across re-installing the unchanged list.
    EmbeddedAudioMixer mixer;
    mixer.channels = 1;
    // Effects are applied while pushing, so the list has to be installed before the block it
    // should affect.
    mixer.setSources({record});
    mixer.push("a", floatAudioBuffer(pulse, 1, 0), 0);
    QCOMPARE(mixer.render(0, 96, true), QList<float>(96, 0.0f));
    mixer.setSources({record});
    mixer.push("a", silence, 0);
    QCOMPARE(mixer.render(96, 96, true), echo);

    // After clear the same list builds a fresh chain: the pending echo is gone.
    EmbeddedAudioMixer cleared;
    cleared.channels = 1;
    cleared.setSources({record});
    cleared.push("a", floatAudioBuffer(pulse, 1, 0), 0);
    cleared.clear();
    cleared.setSources({record});
    cleared.push("a", silence, 0);
    QCOMPARE(cleared.render(96, 96, true), QList<float>(96, 0.0f));
}

void EmbeddedAudioMixerTest::diagnosticsOfEmptiedQueue()
{
    EmbeddedAudioMixer mixer;
    // The window must reach beyond the render position of about 2083 ms; with the default end of
    // 1000 ms nothing would be missing there.
    mixer.sources = {source("a", 0, 10000)};
    mixer.push("a", constant(480, 2, 0.1f), 0);
    mixer.render(100000, 480, true);
    const QJsonObject entry = mixer.diagnostics()[0].toObject();
    QCOMPARE(entry["queueFirstMs"].toInt(), -1);
    QCOMPARE(entry["queueEndMs"].toInt(), -1);
    // Frame positions become whole milliseconds by integer division: 100000 / 48 is 2083, and the
    // last missing frame, 100479, gives 2093.
    QCOMPARE(entry["firstMissingMs"].toInt(), 100000 / 48);
    QCOMPARE(entry["lastMissingMs"].toInt(), (100000 + 479) / 48);
}

void EmbeddedAudioMixerTest::equalPowerGainEnds()
{
    // Progress is limited to 0 to 1 at both ends, and NaN yields 0, so an undefined fade position
    // silences the source and does not spread NaN into the mix.
    QCOMPARE(cachedEqualPowerGain(0.0), 0.0);
    QCOMPARE(cachedEqualPowerGain(-1.0), 0.0);
    QCOMPARE(cachedEqualPowerGain(std::nan("")), 0.0);
    QCOMPARE(cachedEqualPowerGain(1.0), 1.0);
    QCOMPARE(cachedEqualPowerGain(7.0), 1.0);
    QVERIFY(std::fabs(cachedEqualPowerGain(0.5) - std::sqrt(0.5)) < 1e-7);
}

QTEST_GUILESS_MAIN(EmbeddedAudioMixerTest)
#include "embeddedaudiomixer_test.moc"
