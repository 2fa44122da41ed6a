#include "numberedpictures.h"
#include "runtimeshow.h"
#include "testmain.h"

#include "deliveredaudio.h"

#include "../output/manualsoundcards.h"
#include "../output/nullsinks.h"
#include "app/i18n.h"
#include "platform/audio/nullsoundcards.h"

#include <QJsonDocument>
#include <QElapsedTimer>

// Cues that sound on the sound cards, played through the runtime. Everything the runtime hands to
// its sound cards (each buffer with its start on the runtime clock and the time it was handed
// on, and the sound-card source records that give each pass its window, device and channel map)
// is recorded and mixed afterwards by the mixer the cards use. The runtime's 10 ms tick is
// watched all along: passes that end or hand over must never hold up the GUI thread, and no pass
// may open a sound output or routing of its own.

using namespace RuntimeShow;
using namespace DeliveredAudio;

namespace {

// A stop inside the sound server held the GUI thread for about 30 s; decoder starts on a loaded
// machine take a few hundred milliseconds at most.
constexpr qint64 LongestTickGapMs = 2000;

struct SoundCardShow : Show
{
    QElapsedTimer wall;
    qint64 lastTickMs = -1;
    qint64 longestTickGapMs = 0;
    bool childSoundOutput = false;
    qint64 underrunsBefore = 0;

    bool play(const QJsonObject& extra, const QJsonArray& outputs = {}, double seconds = 1.0)
    {
        const QString tone = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("tone.wav"), seconds);
        if (tone.isEmpty())
            return false;
        return Show::play(cue(engine, tone, extra), outputs, Patience, [this, &extra] { return attach(extra); },
                          [this] { engine.runtime()->soundCardTap = {}; });
    }

    bool attach(const QJsonObject& extra)
    {
        CueRuntime& runtime = *engine.runtime();
        if (extra.contains(QStringLiteral("audioDevice")) && !warmUp(extra.value(QStringLiteral("audioDevice")).toString()))
            return false;
        runtime.soundCardTap = [this, &runtime](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
            recorder.deliver(id, buffer, startMs, runtime.audioNow() + runtime.soundCardLeadMs);
        };
        wall.start();
        QObject::connect(&runtime.timer, &QTimer::timeout, &engine, [this] { watchTick(); });
        return true;
    }

    // The runtime opens the cards its project names when it starts, so a show's first cue on a
    // card finds it running: here the card's stream must be there without any source naming it,
    // and the device pulling it steadily (a null sink that sat idle starts taking audio only
    // after up to two seconds, where a show's card has long been running at its first GO).
    bool warmUp(const QString& device)
    {
        const auto rendered = [this, &device] { return card(device).value("renderedFrames").toDouble(-1.0); };
        const double opened = QTest::qWaitFor([&] { return rendered() > 0; }, Patience) ? rendered() : -1.0;
        const bool pulling = opened > 0 && QTest::qWaitFor([&] { return rendered() >= opened + 9600; }, Patience);
        underrunsBefore = underruns(device);
        return pulling;
    }

    QJsonObject card(const QString& device) const
    {
        for (const QJsonValue& value : engine.runtime()->soundCards->statistics()) {
            if (value.toObject().value("device").toString() == device)
                return value.toObject();
        }
        return {};
    }

    qint64 underruns(const QString& device) const { return card(device).value("underruns").toInteger(); }

    void watchTick()
    {
        const qint64 nowMs = wall.elapsed();
        if (lastTickMs >= 0)
            longestTickGapMs = std::max(longestTickGapMs, nowMs - lastTickMs);
        lastTickMs = nowMs;
        recorder.noteSources(engine.runtime()->soundCardSources());
        for (const auto& run : engine.runtime()->runs) {
            for (const auto& pass : run->cycles) {
                const Engine& child = *pass->engine;
                childSoundOutput = childSoundOutput || child.audioRouting.active() || child.player.audioOutput().enabled;
                if (!child.transport())
                    continue;
                for (const TrackTransport::Lane& lane : child.transport()->lanes)
                    childSoundOutput = childSoundOutput || lane.player->audioOutput().enabled;
            }
        }
    }

    // Passes whose first audio reached the cards later than their lead before it plays: the head
    // of those would be cut. In the order the passes start.
    QList<bool> lateFirstAudio()
    {
        QMutexLocker lock(&recorder.mutex);
        QMap<qint64, bool> late;
        QMap<QString, const Delivery*> first;
        for (const Delivery& item : std::as_const(recorder.deliveries)) {
            const QString pass = item.sourceId.section(QLatin1Char(':'), 0, -2);
            const qint64 playsAt = item.startMs + item.buffer.startTime() / 1000;
            const Delivery* known = first.value(pass);
            if (!known || playsAt < known->startMs + known->buffer.startTime() / 1000)
                first.insert(pass, &item);
        }
        for (const Delivery* item : std::as_const(first)) {
            const qint64 playsAt = item->startMs + item->buffer.startTime() / 1000;
            late.insert(playsAt, item->playableFromMs > playsAt);
        }
        return late.values();
    }

    // Frames of audio handed to the cards after they could still play them: what a card may
    // truly lack.
    qint64 lateFrames()
    {
        QMutexLocker lock(&recorder.mutex);
        qint64 frames = 0;
        for (const Delivery& item : std::as_const(recorder.deliveries)) {
            const qint64 playsAt = item.startMs + item.buffer.startTime() / 1000;
            frames += std::clamp<qint64>((item.playableFromMs - playsAt) * 48, 0, item.buffer.frameCount());
        }
        return frames;
    }
};

// A tone cue of `seconds` on a null sink of the test's own, its monitor recorded: the cue
// selected on the runtime and the card already pulling, ready for its GO.
struct RecordedTone
{
    explicit RecordedTone(const char* purpose)
        : sinkName(QStringLiteral("lumorin_runtime%1_%2").arg(QLatin1String(purpose)).arg(QCoreApplication::applicationPid()))
        , recording(sinkName)
        , device(NullSinks::cueDevice(sinkName.toUtf8()))
    {
    }

    // `warm`: wait until the card pulls steadily, as a show's card long open at its first GO does.
    // `name`: the tone's file, its format by its extension.
    bool ready(double seconds, bool warm = true, const QString& name = QStringLiteral("tone.wav"))
    {
        const QString tone = MediaFixtures::audioOnly(QDir(show.dir.path()), name, seconds);
        return !tone.isEmpty() && readyWith(tone, warm);
    }

    // The same for a media file made beforehand.
    bool readyWith(const QString& media, bool warm = true)
    {
        if (!QTest::qWaitFor([&] { return !NullSinks::output(sinkName.toUtf8()).isNull(); }, Patience))
            return false;
        Engine& e = show.engine;
        e.cues.append(cue(e, media, { { "audioDevice", device } }));
        e.selectedIndex = 0;
        e.enableCueRuntime();
        return !warm || show.warmUp(device);
    }

    QString sinkName;
    NullSinks::SinkRecording recording;
    QString device;
    SoundCardShow show;
};

// The machine's sound cards, except that none ever reports that its device has begun to play:
// a card the server leaves waiting for good. Installed for the object's life.
class NeverStartingCards final : public SoundCard::System
{
public:
    NeverStartingCards() { SoundCard::installPlatformSoundCards(std::shared_ptr<System>(this, [](System*) { })); }
    ~NeverStartingCards() override { SoundCard::installPlatformSoundCards(nullptr); }

    bool available(QString* reason) const override { return machine->available(reason); }
    std::unique_ptr<SoundCard::Stream> open(const SoundCard::StreamOptions& options) override
    {
        return std::make_unique<Stream>(machine->open(options));
    }
    int deviceChannels(const QString& sinkName, int deadlineMs, QString* error) override
    {
        return machine->deviceChannels(sinkName, deadlineMs, error);
    }

private:
    class Stream final : public SoundCard::Stream
    {
    public:
        explicit Stream(std::unique_ptr<SoundCard::Stream> stream) : stream(std::move(stream)) { }
        SoundCard::StreamStatus status() const override
        {
            SoundCard::StreamStatus status = stream->status();
            status.startPending = true;
            return status;
        }
        void rewrite(qint64 frame) override { stream->rewrite(frame); }
        void close() override { stream->close(); }

    private:
        std::unique_ptr<SoundCard::Stream> stream;
    };

    const std::shared_ptr<System> machine = SoundCard::platformSoundCards();
};

// One channel of everything the monitor recorded.
QList<float> channelSamples(NullSinks::MonitorRecorder& monitor, int channel)
{
    QList<float> heard;
    for (qsizetype frame = 0; frame < monitor.frames(); ++frame)
        heard.append(monitor.sample(frame, channel));
    return heard;
}

QJsonObject loop(int plays, qint64 crossfadeMs)
{
    QJsonObject extra { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", plays } };
    if (crossfadeMs > 0) {
        extra.insert(QStringLiteral("loopCrossfadeEnabled"), true);
        extra.insert(QStringLiteral("loopCrossfadeMs"), crossfadeMs);
    }
    return extra;
}

QJsonArray ndiOutput(bool mirror)
{
    return { QJsonObject { { "id", "N" }, { "kind", "NDI" }, { "embeddedAudio", true }, { "localAudioMirror", mirror } } };
}

// How loud a recorded stretch sounds against the loudest one, 50 ms at a time.
enum class Loudness { Full, Lowered, Silent, Other };

// The stretches of at least half a second in which a channel stayed at one loudness, in order
// (shorter ones, the steps between them and a card's dropout, are left out): full is within
// 1.5 dB of the loudest 50 ms, lowered within 1.5 dB of 12 dB below it, silent 50 dB or more
// below it.
QList<Loudness> loudnessSteps(NullSinks::MonitorRecorder& monitor, int channel)
{
    constexpr qsizetype Block = SecondFrames / 20;
    constexpr int ShortestBlocks = 10;
    QList<double> levels;
    const qsizetype frames = monitor.frames();
    for (qsizetype start = 0; start + Block <= frames; start += Block) {
        double sum = 0;
        for (qsizetype frame = start; frame < start + Block; ++frame)
            sum += double(monitor.sample(frame, channel)) * monitor.sample(frame, channel);
        levels.append(20 * std::log10(std::sqrt(sum / Block) + 1e-12));
    }
    const double fullDb = levels.isEmpty() ? 0.0 : *std::max_element(levels.begin(), levels.end());
    QList<Loudness> steps;
    Loudness current = Loudness::Other;
    int length = 0;
    for (const double db : std::as_const(levels)) {
        const Loudness loudness = std::abs(db - fullDb) <= 1.5 ? Loudness::Full
            : std::abs(db - fullDb + 12) <= 1.5                ? Loudness::Lowered
            : db <= fullDb - 50                                ? Loudness::Silent
                                                               : Loudness::Other;
        length = loudness == current ? length + 1 : 1;
        current = loudness;
        if (length == ShortestBlocks && loudness != Loudness::Other && (steps.isEmpty() || steps.last() != loudness))
            steps.append(loudness);
    }
    return steps;
}


// The lag, of at most `most` frames either way, by which `later` best matches `earlier`: how far
// behind (positive) or ahead of it the same sound stands in it.
int bestLag(const QList<float>& earlier, const QList<float>& later, int most)
{
    int best = 0;
    double bestMatch = -std::numeric_limits<double>::infinity();
    for (int lag = -most; lag <= most; ++lag) {
        double match = 0;
        for (qsizetype i = most; i + most < earlier.size() && i + most < later.size(); ++i)
            match += double(earlier[i]) * later[i + lag];
        if (match > bestMatch) {
            bestMatch = match;
            best = lag;
        }
    }
    return best;
}

// What a clip's output is handed through a loop crossfade that a seek moved, from the seek on:
// at every change, the picture of the pass fading in, the picture of the one fading out under it
// and the blend between them, each picture by the number it shows, with the runtime time.
struct CrossfadePictures
{
    static constexpr int Rate = 25;
    static constexpr double FrameMs = 1000.0 / Rate;
    // The loop's span from its in point to its crossfade point, and its crossfade.
    static constexpr double SpanMs = 1500;
    static constexpr double FadeMs = 500;
    // How far the two pictures may stand from one span apart: each player's clock starts once its
    // decoder has brought the sought position, and the sought pass's goes back to its key frame
    // further than the next pass's does.
    static constexpr double ApartMs = 2 * FrameMs;
    // Past the end of the crossfade, however late the seek's pictures come.
    static constexpr qint64 WatchMs = 1000;

    struct Composed
    {
        qint64 atMs = 0;
        std::optional<qint64> fadingIn;
        std::optional<qint64> fadingOut;
        double blend = 1.0;
        qint64 inUs = -1;
        qint64 outUs = -1;
    };

    qint64 seekAtMs = -1;
    qint64 leadMs = 0;
    std::vector<Composed> composed;

    // On every tick: what the output would compose now, kept when it changed.
    void watch(const CueRuntime& runtime)
    {
        const qint64 nowMs = runtime.now();
        if (seekAtMs < 0 || nowMs > seekAtMs + WatchMs)
            return;
        leadMs = runtime.soundCardLeadMs + CueRuntime::HandOffMs;
        const QList<CueOutputFrame> frames = runtime.outputFrames();
        if (frames.isEmpty())
            return;
        const CueOutputFrame& frame = frames.first();
        const qint64 inUs = frame.frame.isValid() ? frame.frame.startTime() : -1;
        const qint64 outUs = frame.previousFrame.isValid() ? frame.previousFrame.startTime() : -1;
        if (!composed.empty() && composed.back().inUs == inUs && composed.back().outUs == outUs && composed.back().blend == frame.blendProgress)
            return;
        const auto number = [](const QVideoFrame& picture) {
            return picture.isValid() ? NumberedPictures::numberOf(picture) : std::nullopt;
        };
        composed.push_back({ nowMs, number(frame.frame), number(frame.previousFrame), frame.blendProgress, inUs, outUs });
    }

    // Empty when the two pictures crossfaded as the sound did: every picture composed with both
    // passes one span apart, to two frames; the blend where the incoming pass's sound has its
    // crossfade then, within how far a picture may run ahead of its sound; and the incoming
    // picture standing on its sound (anchored at `nextAnchorMs`) in the median. A picture runs
    // ahead of its sound by the cards' lead, and two frames either way are spared. Else what went
    // wrong.
    QString judge(qint64 nextAnchorMs) const
    {
        const double aheadMs = double(leadMs) + 2 * FrameMs;
        const double behindMs = 2 * FrameMs;
        int both = 0;
        double nearestApartMs = 1e9, farthestApartMs = 0;
        std::vector<double> offsets;
        QStringList wrong;
        for (const Composed& picture : composed) {
            if (!picture.fadingIn || !picture.fadingOut || picture.blend <= 0.0 || picture.blend >= 1.0)
                continue;
            ++both;
            const double apartMs = double(*picture.fadingOut - *picture.fadingIn) * FrameMs;
            const double offsetMs = double(picture.atMs - nextAnchorMs) - double(*picture.fadingIn) * FrameMs;
            const double soundBlend = double(picture.atMs - nextAnchorMs) / FadeMs;
            offsets.push_back(offsetMs);
            nearestApartMs = std::min(nearestApartMs, apartMs);
            farthestApartMs = std::max(farthestApartMs, apartMs);
            if (std::abs(apartMs - SpanMs) > ApartMs || picture.blend - soundBlend > aheadMs / FadeMs
                || soundBlend - picture.blend > behindMs / FadeMs)
                wrong << QStringLiteral("at %1 ms: pictures %2 over %3, blend %4 where the sound's is %5")
                             .arg(picture.atMs - seekAtMs).arg(*picture.fadingIn).arg(*picture.fadingOut)
                             .arg(picture.blend, 0, 'f', 2).arg(soundBlend, 0, 'f', 2);
        }
        if (both < 3)
            return QStringLiteral("%1 pictures of both passes composed").arg(both);
        std::sort(offsets.begin(), offsets.end());
        const double median = offsets[offsets.size() / 2];
        qInfo("%d pictures of both passes, %.0f to %.0f ms apart; incoming picture against its sound %.0f ms in the median",
              both, nearestApartMs, farthestApartMs, median);
        if (median < -aheadMs || median > behindMs)
            wrong << QStringLiteral("the incoming picture stands %1 ms from its sound in the median, allowed %2 .. %3 ms")
                         .arg(median, 0, 'f', 0).arg(-aheadMs, 0, 'f', 0).arg(behindMs, 0, 'f', 0);
        return wrong.join(QStringLiteral("; "));
    }
};
}

class SoundCardAudioTest : public QObject
{
    Q_OBJECT

private slots:
    void passEndsKeepTheTickRunning_data();
    void passEndsKeepTheTickRunning();
    void loopsJoinOnTheRuntimeClock_data();
    void loopsJoinOnTheRuntimeClock();
    void senderOnlyAudioStaysOffTheCards_data();
    void senderOnlyAudioStaysOffTheCards();
    void failedCardLeavesTheShowRunning();
    void loopOnACardSoundsWithoutSeams();
    void editsWhileSoundingReachTheCard();
    void refusedSeekLeavesTheSoundWhole();
    void aSeekLacksNothingOnTheCard_data();
    void aSeekLacksNothingOnTheCard();
    void aClipSoughtAtItsGoRunsOnWithoutAStep_data();
    void aClipSoughtAtItsGoRunsOnWithoutAStep();
    void aGoRightAfterOpeningSoundsWhole();
    void aCardThatNeverStartsHoldsTheGoOnlySoLong();
    void seekPastALoopsCrossfadePointKeepsBothPassesTogether_data();
    void seekPastALoopsCrossfadePointKeepsBothPassesTogether();
};

void SoundCardAudioTest::passEndsKeepTheTickRunning_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<int>("passes");
    QTest::newRow("cue on channels 3 and 4 ends")
        << QJsonObject { { "audioChannelMap", QJsonArray { 3, 4 } }, { "endAction", "Stop" } } << 1;
    QTest::newRow("crossfaded loop boundaries") << loop(3, 300) << 3;
}

void SoundCardAudioTest::passEndsKeepTheTickRunning()
{
    QFETCH(QJsonObject, extra);
    QFETCH(int, passes);
    SoundCardShow show;
    QVERIFY(show.play(extra));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, passes);
    QVERIFY2(show.longestTickGapMs < LongestTickGapMs, qPrintable(QStringLiteral("tick held up %1 ms").arg(show.longestTickGapMs)));
    QVERIFY(!show.childSoundOutput);
    QVERIFY(!show.recorder.deliveries.isEmpty());
    // Every source names the cue's device and channel map for the cards.
    const QJsonArray wantedMap = extra.contains("audioChannelMap") ? extra.value("audioChannelMap").toArray() : QJsonArray { 1, 2 };
    for (const QJsonObject& record : std::as_const(show.recorder.sources)) {
        QCOMPARE(record.value("audioDevice").toString(), QString());
        QCOMPARE(record.value("audioChannelMap").toArray(), wantedMap);
    }
}

void SoundCardAudioTest::loopsJoinOnTheRuntimeClock_data()
{
    QTest::addColumn<qint64>("crossfadeMs");
    QTest::newRow("no crossfade") << qint64(0);
    QTest::newRow("200 ms crossfade") << qint64(200);
}

// Five iterations of a one-second tone: each pass starts exactly where the previous one's
// crossfade begins (its end without one), the mix has no hole, no doubled stretch and no step
// larger than the tone's own at a seam, and it sounds for the whole scheduled length.
void SoundCardAudioTest::loopsJoinOnTheRuntimeClock()
{
    QFETCH(qint64, crossfadeMs);
    SoundCardShow show;
    QVERIFY(show.play(loop(5, crossfadeMs)));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 5);

    const QList<qint64> starts = show.passStarts();
    QCOMPARE(starts.size(), 5);
    for (int i = 1; i < starts.size(); ++i)
        QCOMPARE(starts[i] - starts[i - 1], 1000 - crossfadeMs);

    // The first pass is placed by its arrival; a loop pass needs a tick in time for its hand-over,
    // which a loaded machine may miss once.
    const QList<bool> late = show.lateFirstAudio();
    QCOMPARE(late.size(), 5);
    QVERIFY2(!late.first(), "the first pass's head came later than the cards' lead");
    QVERIFY2(late.count(true) <= 1, qPrintable(QStringLiteral("%1 passes came late").arg(late.count(true))));

    const QList<float> left = show.recorder.mix();
    const auto [begin, end] = soundingSpan(left);
    const qint64 scheduled = (5000 - 4 * crossfadeMs) * 48;
    QVERIFY2(std::abs((end - begin) - scheduled) <= BlockFrames,
             qPrintable(QStringLiteral("%1 frames of sound, %2 scheduled").arg(end - begin).arg(scheduled)));
    QVERIFY2(longestSilence(left, begin, end) <= 2, "a hole in the looped sound");
    if (crossfadeMs > 0)
        return;
    const float own = largestStep(left, begin + 1000, begin + SecondFrames - 1000);
    QVERIFY(own > 0.005f);
    for (int seam = 1; seam < 5; ++seam) {
        const qsizetype at = begin + seam * SecondFrames;
        const float step = largestStep(left, at - BlockFrames, at + BlockFrames);
        QVERIFY2(step <= own * 1.05f + 1e-4f, qPrintable(QStringLiteral("seam %1: step %2, tone %3").arg(seam).arg(step).arg(own)));
    }
}

void SoundCardAudioTest::senderOnlyAudioStaysOffTheCards_data()
{
    QTest::addColumn<QJsonArray>("outputs");
    QTest::addColumn<bool>("onCards");
    QTest::newRow("no output") << QJsonArray() << true;
    QTest::newRow("sender embeds it") << ndiOutput(false) << false;
    QTest::newRow("sender embeds it, local copy") << ndiOutput(true) << true;
}

void SoundCardAudioTest::senderOnlyAudioStaysOffTheCards()
{
    QFETCH(QJsonArray, outputs);
    QFETCH(bool, onCards);
    SoundCardShow show;
    QVERIFY(show.play({ { "outputId", "N" } }, outputs, 0.5));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(!show.recorder.deliveries.isEmpty(), onCards);
    QCOMPARE(!show.recorder.sources.isEmpty(), onCards);
    QVERIFY(!show.childSoundOutput);
}

// A card that cannot play: the loop plays all its passes to the end on the runtime clock, and the
// status error names the card's failure.
void SoundCardAudioTest::failedCardLeavesTheShowRunning()
{
    const QString reason = QStringLiteral("Soundkarte LumorinTest nicht erreichbar");
    InstalledSoundCards cards(SoundCard::createNullSoundCards(reason));
    SoundCardShow show;
    QVERIFY(show.play(loop(2, 0), {}, 0.5));
    QCOMPARE(show.highestPlayCount, 2);
    QCOMPARE(show.engine.lastError, reason);
    QCOMPARE(show.engine.state().value("error").toString(), reason);
    QCOMPARE(show.passStarts().size(), 2);
    QVERIFY(show.longestTickGapMs < LongestTickGapMs);
}

// What the audience hears: five passes of a one-second tone on channels 3 and 4 of an
// eight-channel null sink of this test's own, its monitor recorded. The tone sounds for five
// seconds without a hole, and no loop point steps further than the tone itself does.
void SoundCardAudioTest::loopOnACardSoundsWithoutSeams()
{
    const QString sinkName = QStringLiteral("lumorin_runtimeaudio_%1").arg(QCoreApplication::applicationPid());
    NullSinks::ExtraSink sink(sinkName, NullSinks::channelMap());
    if (!sink.loaded)
        QSKIP("no sound server to load a null sink on");
    QVERIFY(QTest::qWaitFor([&] { return !NullSinks::output(sinkName.toUtf8()).isNull(); }, Patience));
    NullSinks::MonitorRecorder monitor;
    QVERIFY(monitor.start(sinkName));

    SoundCardShow show;
    QJsonObject extra = loop(5, 0);
    extra.insert(QStringLiteral("audioDevice"), NullSinks::cueDevice(sinkName.toUtf8()));
    extra.insert(QStringLiteral("audioChannelMap"), QJsonArray { 3, 4 });
    QVERIFY(show.play(extra));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QCOMPARE(show.highestPlayCount, 5);
    QTest::qWait(500);
    // A card that ran dry lost stretches of whatever it played: a machine too busy to judge by.
    const qint64 dry = show.underruns(extra.value("audioDevice").toString()) - show.underrunsBefore;
    if (dry > 0)
        QSKIP(qPrintable(QStringLiteral("the card ran dry %1 times during the show").arg(dry)));

    const QList<float> heard = channelSamples(monitor, 2);
    const auto [begin, end] = soundingSpan(heard);
    // The card's own counts, for a failure below to be read against.
    qInfo().noquote() << "card:" << QJsonDocument(show.card(extra.value("audioDevice").toString())).toJson(QJsonDocument::Compact);
    // Five seconds of sound, the first pass's head included.
    QVERIFY2(std::abs((end - begin) - 5 * SecondFrames) <= 2 * BlockFrames, qPrintable(QStringLiteral("%1 frames of sound").arg(end - begin)));
    QVERIFY2(longestSilence(heard, begin, end) <= 2, "a hole in the looped sound");
    const float own = largestStep(heard, begin + 1000, begin + SecondFrames - 1000);
    QVERIFY(own > 0.005f);
    const qsizetype at = largestStepAt(heard, begin, end);
    QVERIFY2(largestStep(heard, begin, end) <= own * 1.05f + 1e-4f,
        qPrintable(QStringLiteral("a click in the looped sound: step %1 at frame %2 of %3 (tone's own %4)")
                .arg(largestStep(heard, begin, end)).arg(at - begin).arg(end - begin).arg(own)));
}

// Edits made while a cue sounds reach the card that plays it, and stay: the cue's gain lowered by
// 12 dB in the list, then the master mute, then its release. A tone on a sink of this test's
// own, its monitor recorded: the tone at its level, 12 dB lower, silent, 12 dB lower again, then
// the silence after the cue (every stretch of the cue lasts 1.5 s, the last 3 s).
void SoundCardAudioTest::editsWhileSoundingReachTheCard()
{
    RecordedTone tone("edits");
    if (!tone.recording.problem().isEmpty())
        QSKIP(qPrintable(tone.recording.problem()));
    QVERIFY(tone.ready(7.5));
    Engine& e = tone.show.engine;
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QTest::qWait(1500);
    QJsonObject lowered = e.cues.at(0).toObject();
    lowered.insert(QStringLiteral("gainDb"), -12);
    e.cues.replace(0, lowered);
    QTest::qWait(1500);
    QVERIFY(e.command(QStringLiteral("mute"), { { "muted", true } }));
    QTest::qWait(1500);
    QVERIFY(e.command(QStringLiteral("mute"), { { "muted", false } }));
    QVERIFY(QTest::qWaitFor([&] { return e.runningInstances().isEmpty(); }, Patience));
    QTest::qWait(1000);
    QVERIFY2(e.lastError.isEmpty(), qPrintable(e.lastError));

    QList<Loudness> steps = loudnessSteps(tone.recording.recorder(), 0);
    if (!steps.isEmpty() && steps.first() == Loudness::Silent)
        steps.removeFirst();
    const QList<Loudness> wanted { Loudness::Full, Loudness::Lowered, Loudness::Silent, Loudness::Lowered, Loudness::Silent };
    QStringList names;
    for (const Loudness step : steps)
        names << QString::number(int(step));
    QVERIFY2(steps == wanted, qPrintable(QStringLiteral("heard 0 full, 1 lowered, 2 silent: ") + names.join(QLatin1Char(' '))));
}

// A seek the playing pass's media cannot take (past its end, asked of the runtime itself: the
// show's command holds it to the cue's length before) is refused with that reason, and the
// tone on the card sounds on as if nobody had asked: three seconds without a hole.
void SoundCardAudioTest::refusedSeekLeavesTheSoundWhole()
{
    RecordedTone tone("refused");
    if (!tone.recording.problem().isEmpty())
        QSKIP(qPrintable(tone.recording.problem()));
    QVERIFY(tone.ready(3.0));
    Engine& e = tone.show.engine;
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return e.position() >= 1000; }, Patience));
    QVERIFY(!e.runtime()->seek(60000));
    QCOMPARE(e.lastError, I18n::ui(QStringLiteral("Position out of range")));
    QVERIFY(QTest::qWaitFor([&] { return e.runningInstances().isEmpty(); }, Patience));
    QTest::qWait(500);
    const qint64 dry = tone.show.underruns(tone.device) - tone.show.underrunsBefore;
    if (dry > 0)
        QSKIP(qPrintable(QStringLiteral("the card ran dry %1 times during the show").arg(dry)));

    const QList<float> heard = channelSamples(tone.recording.recorder(), 0);
    const auto [begin, end] = soundingSpan(heard);
    QVERIFY2(std::abs((end - begin) - 3 * SecondFrames) <= 2 * BlockFrames, qPrintable(QStringLiteral("%1 frames of sound").arg(end - begin)));
    QVERIFY2(longestSilence(heard, begin, end) <= 2, "a hole in the sound");
}

void SoundCardAudioTest::aSeekLacksNothingOnTheCard_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("seekAfterMs");
    // An AAC file's decoder lands on the first packet past a position, a WAV file's on it.
    for (const char* file : { "tone.wav", "tone.m4a" }) {
        QTest::addRow("%s, in mid-sound", file) << QString::fromLatin1(file) << 1000;
        QTest::addRow("%s, at once after the GO", file) << QString::fromLatin1(file) << 0;
    }
}

// A 3 s tone sought to 1.7 s, in mid-sound or at once after its GO: the card's statistics count
// no missing sample beyond the audio that truly reached it too late, and, sought in mid-sound,
// its monitor records one sound without a hole, the old position going on until the new one
// takes over.
void SoundCardAudioTest::aSeekLacksNothingOnTheCard()
{
    QFETCH(QString, file);
    QFETCH(int, seekAfterMs);
    RecordedTone tone("seekmissing");
    if (!tone.recording.problem().isEmpty())
        QSKIP(qPrintable(tone.recording.problem()));
    QVERIFY(tone.ready(3.0, true, file));
    SoundCardShow& show = tone.show;
    Engine& e = show.engine;
    CueRuntime& runtime = *e.runtime();
    QVERIFY(show.attach({}));
    const double missingBefore = show.card(tone.device).value("missingSamples").toDouble();
    QVERIFY(e.command(QStringLiteral("play"), {}));
    if (seekAfterMs > 0)
        QVERIFY(QTest::qWaitFor([&] { return e.position() >= seekAfterMs; }, Patience));
    QVERIFY(e.command(QStringLiteral("seek"), { { "positionMs", 1700 } }));
    QVERIFY(QTest::qWaitFor([&] { return e.runningInstances().isEmpty(); }, Patience));
    QTest::qWait(500);
    QVERIFY2(e.lastError.isEmpty(), qPrintable(e.lastError));
    runtime.soundCardTap = {};

    const double missing = show.card(tone.device).value("missingSamples").toDouble() - missingBefore;
    const qint64 late = show.lateFrames();
    QVERIFY2(missing <= double(late), qPrintable(QStringLiteral("%1 missing samples on the card, %2 frames came late").arg(missing).arg(late)));
    // A seek right after the GO fades the head out at once, leaving a short silence before the
    // new position; one in mid-sound leaves none, unless the card itself ran dry.
    const qint64 dry = show.underruns(tone.device) - show.underrunsBefore;
    if (seekAfterMs == 0 || dry > 0)
        return;
    const QList<float> heard = channelSamples(tone.recording.recorder(), 0);
    const auto [begin, end] = soundingSpan(heard);
    QVERIFY2(end > begin, "nothing heard");
    QVERIFY2(longestSilence(heard, begin, end) <= 2, "a hole in the sound");
}

void SoundCardAudioTest::aClipSoughtAtItsGoRunsOnWithoutAStep_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("seekToMs");
    // The film's sound comes in packets of 1024 samples. A Matroska file stamps them to the
    // millisecond: the one holding 1.5 s (from 1493.33 ms) as 1493 ms, the one holding 1.52 s
    // (from 1514.67 ms) as 1515 ms. A QuickTime file stamps them to the sample.
    QTest::newRow("Matroska, its packet stamped early") << QStringLiteral("clip.mkv") << 1500;
    QTest::newRow("Matroska, its packet stamped late") << QStringLiteral("clip.mkv") << 1520;
    QTest::newRow("QuickTime") << QStringLiteral("clip.mov") << 1520;
}

// A 4 s film (pictures and a 440 Hz tone that ends on a zero crossing) GOed and sought at once
// to mid-film: from a tenth of a second into its new position to its end, and into the silence
// after it, the monitor hears the tone run on with no step larger than a half again the tone's
// own. A sample dropped or doubled, or the film's end cut short by the cue's end, is such a step.
void SoundCardAudioTest::aClipSoughtAtItsGoRunsOnWithoutAStep()
{
    QFETCH(QString, file);
    QFETCH(int, seekToMs);
    constexpr int FilmMs = 4000;
    RecordedTone tone("soughtgo");
    if (!tone.recording.problem().isEmpty())
        QSKIP(qPrintable(tone.recording.problem()));
    const QString film = NumberedPictures::film(QDir(tone.show.dir.path()), file, 640, 360, 25, FilmMs / 1000);
    QVERIFY(!film.isEmpty());
    QVERIFY(tone.readyWith(film));
    Engine& e = tone.show.engine;
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(e.command(QStringLiteral("seek"), { { "positionMs", seekToMs } }));
    QVERIFY(QTest::qWaitFor([&] { return e.runningInstances().isEmpty(); }, Patience));
    QTest::qWait(500);
    QVERIFY2(e.lastError.isEmpty(), qPrintable(e.lastError));
    const qint64 dry = tone.show.underruns(tone.device) - tone.show.underrunsBefore;
    if (dry > 0)
        QSKIP(qPrintable(QStringLiteral("the card ran dry %1 times during the show").arg(dry)));

    const QList<float> heard = channelSamples(tone.recording.recorder(), 0);
    const auto [begin, end] = soundingSpan(heard);
    const qsizetype from = end - qsizetype(FilmMs - seekToMs - 100) * SecondFrames / 1000;
    QVERIFY2(from > begin, qPrintable(QStringLiteral("%1 frames of sound").arg(end - begin)));
    float peak = 0;
    for (qsizetype i = from; i < end; ++i)
        peak = std::max(peak, std::abs(heard[i]));
    const double ownStep = 2.0 * peak * std::sin(M_PI * 440.0 / SecondFrames);
    const qsizetype to = std::min(end + 2, heard.size());
    const qsizetype at = largestStepAt(heard, from, to);
    const double step = largestStep(heard, from, to);
    QVERIFY2(step <= 1.5 * ownStep, qPrintable(QStringLiteral("a step %1 times the tone's own, %2 ms before the end of the sound")
                                                   .arg(step / ownStep, 0, 'f', 1).arg(double(end - at) * 1000 / SecondFrames, 0, 'f', 2)));
}

// A GO at once after the show opened, while its card's device has not yet begun to play it: a
// null sink just loaded first sleeps for up to two seconds before it takes any stream. The tone
// is heard whole, from its first frame, not from wherever the card's clock stood when the device
// began.
void SoundCardAudioTest::aGoRightAfterOpeningSoundsWhole()
{
    SoundCardShow show;
    Engine& e = show.engine;
    const QString tone = MediaFixtures::audioOnly(QDir(show.dir.path()), QStringLiteral("tone.wav"), 2.0);
    QVERIFY(!tone.isEmpty());
    const QString sinkName = QStringLiteral("lumorin_runtimeopening_%1").arg(QCoreApplication::applicationPid());
    NullSinks::SinkRecording recording(sinkName);
    if (!recording.problem().isEmpty())
        QSKIP(qPrintable(recording.problem()));
    QVERIFY(recording.recorder().waitConnected(Patience));
    e.cues.append(cue(e, tone, { { "audioDevice", NullSinks::cueDevice(sinkName.toUtf8()) } }));
    e.selectedIndex = 0;
    e.enableCueRuntime();
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return e.runningInstances().isEmpty(); }, Patience));
    QTest::qWait(500);
    QVERIFY2(e.lastError.isEmpty(), qPrintable(e.lastError));

    const QList<float> heard = channelSamples(recording.recorder(), 0);
    const auto [begin, end] = soundingSpan(heard);
    QVERIFY2(std::abs((end - begin) - 2 * SecondFrames) <= 2 * BlockFrames,
             qPrintable(QStringLiteral("%1 frames of the tone's %2 heard").arg(end - begin).arg(2 * SecondFrames)));
}

// A card whose device never begins to play holds a GO back no longer than the runtime waits for
// a starting card; then the cue runs to its end as on a card that plays.
void SoundCardAudioTest::aCardThatNeverStartsHoldsTheGoOnlySoLong()
{
    NeverStartingCards cards;
    RecordedTone tone("neverstarts");
    if (!tone.recording.problem().isEmpty())
        QSKIP(qPrintable(tone.recording.problem()));
    QVERIFY(tone.ready(0.5, false));
    Engine& e = tone.show.engine;
    QElapsedTimer sinceGo;
    sinceGo.start();
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return !e.markerTimelines().isEmpty(); }, Patience));
    const qint64 startedMs = sinceGo.elapsed();
    QVERIFY2(startedMs >= CueRuntime::CardStartWaitMs - 50, qPrintable(QStringLiteral("started %1 ms after the GO").arg(startedMs)));
    QVERIFY(QTest::qWaitFor([&] { return e.runningInstances().isEmpty(); }, Patience));
    QVERIFY2(e.lastError.isEmpty(), qPrintable(e.lastError));
}

void SoundCardAudioTest::seekPastALoopsCrossfadePointKeepsBothPassesTogether_data()
{
    QTest::addColumn<QString>("media");
    QTest::addColumn<qint64>("seekToMs");
    for (const char* media : { "sound", "clip with picture", "clip with picture in a Matroska file", "track cue",
                               "track cue with a video lane" }) {
        QTest::addRow("%s, past the point", media) << QString::fromLatin1(media) << qint64(1800);
        // Too close ahead of the point for the tick to hand the next pass over once the sought
        // pass's new position is placed on the cards.
        QTest::addRow("%s, just before the point", media) << QString::fromLatin1(media) << qint64(1450);
    }
}

// A 2 s loop looped three times, crossfaded over 500 ms, its first pass sought from mid-pass to
// or just before where its crossfade begins (1.5 s), once the next pass is prepared: a tone, a
// clip with picture (25 numbered pictures a second, and a tone) in a QuickTime or a Matroska
// file, a track cue whose one lane plays a tone, or a track cue with a lane of the numbered
// pictures and one of the tone. The two passes sound against each other where the seek put them,
// as the loop's own crossfade has them: the next pass's anchor lies exactly 1.5 s after the
// sought pass's new one, so that at 1.8 s of the first the second stands at 0.3 s; the first
// audio of each reaches the cards in time to be heard whole; the second begins where the first
// has reached its crossfade, so that neither sounds alone where the other belongs; and the two
// sound in phase, to the frame. The pictures of the clip and of the video lane, as the output is
// handed them, crossfade as the sound does (CrossfadePictures).
void SoundCardAudioTest::seekPastALoopsCrossfadePointKeepsBothPassesTogether()
{
    QFETCH(QString, media);
    QFETCH(qint64, seekToMs);
    const bool clip = media.startsWith(QLatin1String("clip with picture"));
    const bool matroska = media.endsWith(QLatin1String("Matroska file"));
    const bool videoLane = media == QLatin1String("track cue with a video lane");
    SoundCardShow show;
    const QDir folder(show.dir.path());
    const QString film = clip || videoLane
        ? NumberedPictures::film(folder, matroska ? QStringLiteral("loop.mkv") : QStringLiteral("loop.mov"), 640, 360,
                                 CrossfadePictures::Rate, 2)
        : QString();
    const QString tone = clip ? QString() : MediaFixtures::audioOnly(folder, QStringLiteral("tone.wav"), 2.0);
    QVERIFY(!film.isEmpty() || !tone.isEmpty());
    QVERIFY(!videoLane || (!film.isEmpty() && !tone.isEmpty()));
    const QString file = film.isEmpty() ? tone : film;
    QJsonObject extra = loop(3, 500);
    if (media == QLatin1String("track cue"))
        extra.insert(QStringLiteral("mediaTracks"), QJsonArray { track("audio", tone) });
    if (videoLane)
        extra.insert(QStringLiteral("mediaTracks"), QJsonArray { track("video", film), track("audio", tone) });
    CueRuntime* runtime = nullptr;
    qsizetype deliveredBeforeSeek = -1;
    CrossfadePictures pictures;
    const auto seekOnceNextIsPrepared = [&] {
        if (deliveredBeforeSeek >= 0) {
            pictures.watch(*runtime);
            return;
        }
        if (runtime->runs.empty())
            return;
        const auto& cycles = runtime->runs.front()->cycles;
        const bool prepared = std::any_of(cycles.begin(), cycles.end(), [](const auto& pass) { return pass->prepare && pass->headReady; });
        if (!prepared || runtime->position() >= 1200)
            return;
        {
            QMutexLocker lock(&show.recorder.mutex);
            deliveredBeforeSeek = show.recorder.deliveries.size();
        }
        pictures.seekAtMs = runtime->now();
        QVERIFY(runtime->seek(seekToMs));
    };
    const auto attach = [&] {
        if (!show.attach(extra))
            return false;
        runtime = show.engine.runtime();
        QObject::connect(&runtime->timer, &QTimer::timeout, &show.engine, seekOnceNextIsPrepared);
        return true;
    };
    QVERIFY(show.Show::play(cue(show.engine, file, extra), {}, Patience, attach, [&] { runtime->soundCardTap = {}; }));
    QVERIFY2(show.engine.lastError.isEmpty(), qPrintable(show.engine.lastError));
    QVERIFY2(deliveredBeforeSeek >= 0, "the first pass reached its crossfade before the next pass was prepared");

    // Per pass that first sounds after the seek: its anchor (media time 0 on the runtime clock),
    // where its first audio plays and whether that came too late for the cards.
    struct FirstAudio
    {
        QString pass;
        qint64 anchorMs = 0;
        qint64 playsAtMs = std::numeric_limits<qint64>::max();
        qint64 mediaMs = 0;
        bool late = false;
    };
    QMap<QString, FirstAudio> passes;
    {
        QMutexLocker lock(&show.recorder.mutex);
        for (qsizetype i = deliveredBeforeSeek; i < show.recorder.deliveries.size(); ++i) {
            const Delivery& item = show.recorder.deliveries.at(i);
            const qint64 playsAt = item.startMs + item.buffer.startTime() / 1000;
            const QString id = item.sourceId.section(QLatin1Char(':'), 0, -2);
            FirstAudio& pass = passes[id];
            if (playsAt < pass.playsAtMs)
                pass = { id, item.startMs, playsAt, item.buffer.startTime() / 1000, item.playableFromMs > playsAt };
        }
    }
    QList<FirstAudio> inOrder = passes.values();
    std::sort(inOrder.begin(), inOrder.end(), [](const FirstAudio& a, const FirstAudio& b) { return a.playsAtMs < b.playsAtMs; });
    QVERIFY2(inOrder.size() >= 2, "no two passes sounded after the seek");
    // The sought pass sounds from its new position on; its partner from well before its own end.
    const FirstAudio sought = inOrder[0].mediaMs > inOrder[1].mediaMs ? inOrder[0] : inOrder[1];
    const FirstAudio next = inOrder[0].mediaMs > inOrder[1].mediaMs ? inOrder[1] : inOrder[0];
    const QString found = QStringLiteral("sought pass: %1 ms of media at %2 ms (anchor %3); next: %4 ms at %5 ms (anchor %6)")
                              .arg(sought.mediaMs).arg(sought.playsAtMs).arg(sought.anchorMs)
                              .arg(next.mediaMs).arg(next.playsAtMs).arg(next.anchorMs);
    QVERIFY2(sought.mediaMs >= seekToMs && sought.mediaMs < seekToMs + 10, qPrintable(found));
    QVERIFY2(next.anchorMs - sought.anchorMs == 1500, qPrintable(found));
    QVERIFY2(!sought.late && !next.late, qPrintable(QStringLiteral("a head came too late for the cards; ") + found));
    const qint64 nextFromMs = std::max<qint64>(0, 1500 - seekToMs);
    QVERIFY2(std::abs(next.playsAtMs - sought.playsAtMs - nextFromMs) <= 5, qPrintable(found));
    // Where both sound, each as the cards mix it alone: one tone at the same place of its media,
    // so in phase to the frame, however finely the media stamps its sound. A frame's rounding is
    // spared; out of phase, their sum would swell or sink against the crossfade's law.
    constexpr qint64 SpliceMs = 10;
    const qint64 bothFrom = (std::max(sought.playsAtMs, next.playsAtMs) + SpliceMs) * 48;
    const qint64 bothTo = (sought.anchorMs + 2000 - SpliceMs) * 48;
    QVERIFY2(bothTo - bothFrom >= 100 * 48, qPrintable(found));
    // A Matroska file stamps its sound to the millisecond only, and its player stamps the first
    // audio after a seek with its packet's stamp: placed by that, each sought pass would stand up
    // to half a millisecond off, the two apart by up to a millisecond.
    const int lag = bestLag(show.recorder.mixOf(sought.pass + QLatin1Char(':'), bothFrom, bothTo - bothFrom),
                            show.recorder.mixOf(next.pass + QLatin1Char(':'), bothFrom, bothTo - bothFrom), 30);
    QVERIFY2(std::abs(lag) <= 1, qPrintable(QStringLiteral("the next pass sounds %1 frames behind the sought one; ").arg(lag) + found));
    if (!film.isEmpty()) {
        const QString judged = pictures.judge(next.anchorMs);
        QVERIFY2(judged.isEmpty(), qPrintable(judged + QStringLiteral("; ") + found));
    }
}

LUMORIN_TEST_MAIN(SoundCardAudioTest)
#include "soundcardaudio_test.moc"
