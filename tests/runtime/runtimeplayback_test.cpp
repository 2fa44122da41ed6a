#include "runtimeshow.h"
#include "testmain.h"

#include "app/playbackdiagnostics.h"
#include "selfcheck/selfcheckharness.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVideoSink>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

// Runs that decode: a show of generated clips driven through Engine::command and checked
// against the runtime clock. Waits are generous and the checks compare order and relations,
// not exact times, so that a loaded machine passes too.

using namespace RuntimeShow;

namespace {

// The status of one run as an observer reads it: after every runtime tick (the runtime's own
// timer, so right after the tick) and every 2 ms between ticks. All samples are taken on the GUI
// thread, so a tick always starts after the sample before it.
class StatusTrace
{
public:
    struct Sample
    {
        qint64 nowMs;
        bool afterTick;
        bool playing;
        qint64 positionMs;
    };

    struct Verdict
    {
        // Runtime time of the first sample that no longer says playing.
        qint64 endMs = -1;
        // Runtime time after which a tick still left the run playing although its end had passed
        // by more than a frame: the sample before that tick; -1 when none did.
        qint64 lateTickMs = -1;
        qint64 largestMs = -1;
        // Samples saying playing at an earlier position than one before.
        int backwards = 0;
        // How far a playing position lay from the runtime clock's time since the start, which
        // stops at the end: a sample between the end and the tick that ends the run reads the end.
        qint64 worstOffClockMs = 0;
    };

    explicit StatusTrace(Engine& engine)
        : engine(engine)
    {
        QObject::connect(&engine.runtime()->timer, &QTimer::timeout, &context, [this] { take(true); });
        between.setTimerType(Qt::PreciseTimer);
        between.setInterval(2);
        QObject::connect(&between, &QTimer::timeout, &context, [this] { take(false); });
        between.start();
    }

    void stop()
    {
        take(false);
        between.stop();
        QObject::disconnect(&engine.runtime()->timer, nullptr, &context, nullptr);
    }

    Verdict judge(qint64 startedMs, qint64 lengthMs) const
    {
        Verdict v;
        const qint64 frameMs = CueRuntime::frameTimeMs(100.0);
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const Sample& s = samples.at(i);
            if (!s.playing) {
                if (v.endMs < 0 && v.largestMs > 0)
                    v.endMs = s.nowMs;
                continue;
            }
            if (v.largestMs > 0 && s.positionMs < v.largestMs)
                ++v.backwards;
            v.largestMs = std::max(v.largestMs, s.positionMs);
            if (s.positionMs > 0)
                v.worstOffClockMs = std::max(v.worstOffClockMs,
                                             std::abs(std::min(s.nowMs - startedMs, lengthMs) - s.positionMs));
            if (s.afterTick && i > 0 && v.lateTickMs < 0 && samples.at(i - 1).nowMs >= startedMs + lengthMs + frameMs)
                v.lateTickMs = samples.at(i - 1).nowMs;
        }
        return v;
    }

private:
    void take(bool afterTick)
    {
        samples.append({ engine.runtime()->now(), afterTick, engine.playbackState() == QMediaPlayer::PlayingState,
                         engine.position() });
    }

    Engine& engine;
    QObject context;
    QTimer between;
    QList<Sample> samples;
};

} // namespace

class RuntimePlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void preWaitThenStart();
    void postWaitThenPlayNext();
    void loopCounts_data();
    void loopCounts();
    void loopsStartedTogetherPrepareApart();
    void heldAndEmptyPictures();
    void pauseResumeKeepsPositions();
    void seekRenamesTheForegroundPass();
    void tapHearsPassesOnlyWhileItWantsTo();
    void stopReleasesEveryChild();
    void publishedRecordShapes();
    void outputPrerollHoldsTheFirstFrame();
    void trackCueRunsOnTheRuntimeClock();
    void gainEditsReachPlayingPasses();
    void stillImageHolds();
    void stillLastsItsDuration_data();
    void stillLastsItsDuration();
    void sixteenPlayingRuns();
    void failingPassEndsOnlyItsRun();
    void outputNeverReadyEndsTheRun();
    void observersHearAtLeastEvery40Ms();

private:
    Engine& show(const QList<QJsonObject>& records);
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, Patience); }

    QTemporaryDir media;
    QString tone;
    QString shortTone;
    QString bars;
    QString shortBars;
    QString clip;
    QString still;
    std::unique_ptr<Engine> engine;
};

void RuntimePlaybackTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    QVERIFY(media.isValid());
    const QDir dir(media.path());
    tone = MediaFixtures::audioOnly(dir, QStringLiteral("tone.wav"), 3);
    shortTone = MediaFixtures::audioOnly(dir, QStringLiteral("short.wav"), 0.6);
    bars = MediaFixtures::colourBars(dir, QStringLiteral("bars.mp4"), 4);
    shortBars = MediaFixtures::colourBars(dir, QStringLiteral("short.mp4"), 1);
    clip = MediaFixtures::videoWithAudio(dir);
    still = MediaFixtures::stillImage(dir);
    QVERIFY(!still.isEmpty());
    QVERIFY(!tone.isEmpty() && !shortTone.isEmpty() && !bars.isEmpty() && !shortBars.isEmpty() && !clip.isEmpty());
}

void RuntimePlaybackTest::cleanup()
{
    engine.reset();
    drainDeletions();
}

Engine& RuntimePlaybackTest::show(const QList<QJsonObject>& records)
{
    engine = std::make_unique<Engine>();
    for (const QJsonObject& record : records)
        engine->cues.append(record);
    engine->selectedIndex = 0;
    engine->enableCueRuntime();
    return *engine;
}

void RuntimePlaybackTest::preWaitThenStart()
{
    Engine probe;
    Engine& e = show({ cue(probe, shortBars, { { "preWaitMs", 400 } }) });
    const QString id = idOf(e.cues.at(0).toObject());
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QCOMPARE(phaseOf(e, id), QStringLiteral("prewait"));
    QCOMPARE(instanceOf(e, id).value("playCount").toInt(), 0);
    QVERIFY(instanceOf(e, id).value("remainingWaitMs").toInteger() > 0);
    QVERIFY(e.runtime()->runs.front()->cycles.empty());

    QVERIFY(waitFor([&] { return phaseOf(e, id) == QLatin1String("playing"); }));
    const CueRuntime::Run* run = runOf(e, id);
    QVERIFY(run && !run->cycles.empty());
    // The first pass starts no earlier than the end of the pre-wait, counted from the GO: its due
    // time lies the moment it took to take the cue before the runtime clock restarted for it.
    QVERIFY2(run->deadlineMs > 300 && run->deadlineMs <= 400, qPrintable(QString::number(run->deadlineMs)));
    QVERIFY(run->cycles.front()->startMs >= run->deadlineMs);
    QCOMPARE(instanceOf(e, id).value("remainingWaitMs").toInteger(), 0);
    QCOMPARE(instanceOf(e, id).value("playCount").toInt(), 1);
    // The picture is released once the first frame is there (no output-ready hook: headless).
    QVERIFY(waitFor([&] { return e.hasVideo() && e.runtime()->visual(); }));
    QVERIFY(e.runtime()->visual()->anchorMs >= 400 - 40);
    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    QCOMPARE(e.activeIndex, -1);
    QVERIFY(!e.runtime()->timer.isActive());
}

void RuntimePlaybackTest::postWaitThenPlayNext()
{
    Engine probe;
    Engine& e = show({ cue(probe, shortTone, { { "postWaitMs", 500 }, { "endAction", "Play Next" } }),
                       cue(probe, shortTone) });
    const QString first = idOf(e.cues.at(0).toObject());
    const QString second = idOf(e.cues.at(1).toObject());
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QCOMPARE(e.readyIndex(), 1);

    // The next GO restarts the runtime clock (its run is the only one then), so the wait is
    // measured from the last sighting of the post-wait on a wall clock as well.
    qint64 postWaitEnd = -1;
    qint64 dueAt = -1;
    qint64 endedAt = -1;
    qint64 seenAt = -1;
    QElapsedTimer wall;
    wall.start();
    qint64 seenWall = -1;
    QVERIFY(waitFor([&] {
        if (const CueRuntime::Run* run = runOf(e, first); run && run->phase == QLatin1String("postwait")) {
            postWaitEnd = run->deadlineMs;
            dueAt = run->startDueMs;
            seenAt = e.runtime()->now();
            seenWall = wall.elapsed();
            for (const auto& pass : run->cycles)
                endedAt = std::max(endedAt, pass->endMs);
        }
        const CueRuntime::Run* next = runOf(e, second);
        return next && !next->cycles.empty();
    }));
    // Where the next GO's first pass starts, on the wall clock: a pass prepared ahead is released
    // a little before its due time, so that it sounds right then; none starts sooner.
    const CueRuntime::Run* next = runOf(e, second);
    const qint64 nextStartWall = wall.elapsed() - (e.runtime()->now() - next->cycles.front()->startMs);
    QVERIFY2(postWaitEnd > 0, "the first cue never showed its post-wait");
    // The post-wait starts at the cue's end on its schedule (due time plus length), not when a
    // tick noticed the end, and lasts its full length before the next GO.
    QVERIFY2(std::abs(postWaitEnd - (dueAt + 600 + 500)) <= 2,
             qPrintable(QStringLiteral("%1 after the due time").arg(postWaitEnd - dueAt)));
    QVERIFY(postWaitEnd <= endedAt + 500);
    QVERIFY(nextStartWall - seenWall >= postWaitEnd - seenAt - 2);
    QCOMPARE(e.readyIndex(), -1);
    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    // Nothing armed at the end: the second cue's own "Stop" ends the show without an error.
    QVERIFY(e.lastError.isEmpty());
}

void RuntimePlaybackTest::loopCounts_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("count");
    QTest::newRow("audio three times") << false << 3;
    QTest::newRow("video twice") << true << 2;
}

void RuntimePlaybackTest::loopCounts()
{
    QFETCH(bool, video);
    QFETCH(int, count);
    Engine probe;
    Engine& e = show({ cue(probe, video ? shortBars : shortTone,
                           { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", count },
                             { "postWaitMs", 1500 } }) });
    const QString id = idOf(e.cues.at(0).toObject());
    PlaybackDiagnostics::begin();
    QVERIFY(e.command(QStringLiteral("play"), {}));
    std::set<QString> passIds;
    int counted = 0;
    bool postWaitSeen = false;
    QVERIFY(waitFor([&] {
        const CueRuntime::Run* run = runOf(e, id);
        if (!run)
            return true;
        counted = std::max(counted, run->playCount);
        postWaitSeen = postWaitSeen || run->phase == QLatin1String("postwait");
        for (const auto& pass : run->cycles) {
            if (!pass->passId.isEmpty())
                passIds.insert(pass->passId);
            // Finished passes stay for reuse, but never more than three per run.
            if (run->cycles.size() > 3)
                return true;
        }
        return false;
    }));
    QVERIFY(e.runtime()->runs.empty());
    QCOMPARE(counted, count);
    QVERIFY(postWaitSeen);
    // Every iteration is a pass of its own with its own id; a reused pass gets a new one.
    QCOMPARE(int(passIds.size()), count);
    QVERIFY(e.statistics.peakDecoderCyclesPerCue <= 3);
    QVERIFY(e.lastError.isEmpty());
    // Every further iteration was prepared ahead of its turn; a video pass also had its first
    // picture verified before it took over.
    const QJsonArray records = PlaybackDiagnostics::finish();
    const bool unprepared = std::any_of(records.begin(), records.end(), [](const QJsonValue& record) {
        return record.toObject().value("operation").toString() == QLatin1String("loop.unprepared");
    });
    QVERIFY(!unprepared);
    QCOMPARE(e.statistics.preparedVideoHeads, video ? count - 1 : 0);
}

// Eight long loops fired together reach their preload lead together. Their next passes are
// prepared one after another with time between them (so that the decoders' start-up work does not
// pile up), yet every one of them is ready before its loop point and each run plays both passes.
void RuntimePlaybackTest::loopsStartedTogetherPrepareApart()
{
    constexpr int Runs = 8;
    Engine probe;
    QList<QJsonObject> records;
    for (int i = 0; i < Runs; ++i)
        records << cue(probe, tone, { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 2 } });
    Engine& e = show(records);
    PlaybackDiagnostics::begin();
    for (int i = 0; i < Runs; ++i)
        QVERIFY2(play(e, i), qPrintable(e.lastError));
    std::map<QString, qint64> preparedAtMs;
    std::map<QString, int> plays;
    QVERIFY(waitFor([&] {
        for (const auto& run : e.runtime()->runs) {
            plays[run->cueId] = std::max(plays[run->cueId], run->playCount);
            const bool prepared = std::any_of(run->cycles.begin(), run->cycles.end(), [](const auto& pass) { return pass->prepare; });
            if (prepared && !preparedAtMs.count(run->cueId))
                preparedAtMs[run->cueId] = e.runtime()->now();
        }
        return e.runtime()->runs.empty();
    }));
    const QJsonArray diagnostics = PlaybackDiagnostics::finish();
    const bool unprepared = std::any_of(diagnostics.begin(), diagnostics.end(), [](const QJsonValue& record) {
        return record.toObject().value("operation").toString() == QLatin1String("loop.unprepared");
    });
    QVERIFY(!unprepared);
    QCOMPARE(int(preparedAtMs.size()), Runs);
    for (const auto& [id, count] : plays)
        QCOMPARE(count, 2);
    // One preparation per tick would put the eight within about 70 ms; spaced, they take several
    // hundred. Half of that is the bound, so that a late look by this test cannot decide it.
    const auto [earliest, latest] = std::minmax_element(preparedAtMs.begin(), preparedAtMs.end(),
                                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    QVERIFY2(latest->second - earliest->second >= 280, qPrintable(QString::number(latest->second - earliest->second)));
    QVERIFY(e.lastError.isEmpty());
}

void RuntimePlaybackTest::heldAndEmptyPictures()
{
    Engine probe;
    Engine& e = show({ cue(probe, shortBars, { { "videoEndAction", "Hold" }, { "outputId", "out1" } }) });
    QVideoSink preview;
    e.setPrimaryVideoSink(&preview);
    const QString id = idOf(e.cues.at(0).toObject());
    QVERIFY(e.command(QStringLiteral("play"), {}));
    // The output has a record from the trigger on, first without a picture.
    QList<CueOutputFrame> frames = e.outputFrames();
    QCOMPARE(frames.size(), 1);
    QVERIFY(waitFor([&] { return e.outputFrames().value(0).frame.isValid(); }));
    frames = e.outputFrames();
    QCOMPARE(frames.at(0).id, e.runtime()->runs.front()->instanceId);
    QVERIFY(frames.at(0).mediaTimeUs >= 0);
    QVERIFY(preview.videoFrame().isValid());

    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    frames = e.outputFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).id, QStringLiteral("out1:") + id + QStringLiteral(":held"));
    QVERIFY(frames.at(0).frame.isValid());
    QVERIFY(frames.at(0).mediaTimeUs > 0);
    QCOMPARE(frames.at(0).opacity, 1.0);
    QVERIFY(e.hasVideo());
    QCOMPARE(e.videoOpacity(), 1.0);
    QVERIFY(preview.videoFrame().isValid());
    QCOMPARE(e.outputCue().value("id").toString(), id);

    // A stop keeps the held picture on the new clock.
    QVERIFY(e.command(QStringLiteral("stop"), {}));
    QCOMPARE(e.outputFrames().at(0).mediaTimeUs, 0);
    QVERIFY(e.hasVideo());

    // The same cue ending with "Empty" (edited in the list) clears its held picture.
    QJsonObject edited = e.cues.at(0).toObject();
    edited.insert(QStringLiteral("videoEndAction"), QStringLiteral("Empty"));
    e.cues.replace(0, edited);
    emit e.changed();
    QVERIFY(play(e, 0));
    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    frames = e.outputFrames();
    QCOMPARE(frames.size(), 1);
    QVERIFY(!frames.at(0).frame.isValid());
    QCOMPARE(frames.at(0).opacity, 0.0);
    QVERIFY(!e.hasVideo());
    QVERIFY(!preview.videoFrame().isValid());

    // Reset forgets the outputs altogether.
    e.runtime()->reset();
    QVERIFY(e.outputFrames().isEmpty());
    QVERIFY(!e.hasOutput());
}

void RuntimePlaybackTest::pauseResumeKeepsPositions()
{
    Engine probe;
    Engine& e = show({ cue(probe, bars), cue(probe, tone) });
    QVERIFY(play(e, 0));
    QVERIFY(play(e, 1));
    QVERIFY(waitFor([&] {
        return e.runtime()->runs.size() == 2 && e.runtime()->runs.at(0)->cycles.size() == 1 && e.runtime()->runs.at(1)->cycles.size() == 1
            && e.runtime()->runs.at(0)->cycles.front()->live && e.runtime()->runs.at(1)->cycles.front()->live
            && e.runtime()->runs.at(0)->cycles.front()->engine->position() > 300;
    }));
    QVERIFY(e.command(QStringLiteral("pause"), {}));
    const qint64 frozen = e.runtime()->now();
    QList<qint64> anchors, positions;
    for (const auto& run : e.runtime()->runs) {
        anchors << run->cycles.front()->anchorMs;
        positions << run->cycles.front()->engine->position();
    }
    QTest::qWait(600);
    QCOMPARE(e.runtime()->now(), frozen);
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(std::abs(e.runtime()->runs.at(i)->cycles.front()->engine->position() - positions.at(i)) < 150,
                 qPrintable(QString::number(i)));
        QVERIFY(!e.runtime()->runs.at(i)->cycles.front()->audible);
    }
    QVERIFY(e.command(QStringLiteral("resume"), {}));
    QVERIFY(e.runtime()->now() - frozen < 200);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(qint64(e.runtime()->runs.at(i)->cycles.front()->anchorMs), anchors.at(i));
        QVERIFY(e.runtime()->runs.at(i)->cycles.front()->audible);
    }
    // Both run on from where they stood.
    QVERIFY(waitFor([&] { return e.runtime()->runs.at(0)->cycles.front()->engine->position() > positions.at(0) + 300; }));
    QVERIFY(e.runtime()->runs.size() == 2);
}

void RuntimePlaybackTest::seekRenamesTheForegroundPass()
{
    Engine probe;
    Engine& e = show({ cue(probe, bars) });
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return e.runtime()->visual() && e.duration() > 3000; }));
    CueRuntime::Cycle* pass = e.runtime()->visual();
    const QString instance = e.runtime()->runs.front()->instanceId;
    QVERIFY(pass->passId.startsWith(instance + QStringLiteral(":0:")));
    QVERIFY(!e.command(QStringLiteral("seek"), { { "positionMs", e.duration() + 1 } }));
    QVERIFY(e.command(QStringLiteral("seek"), { { "positionMs", 2500 } }));
    QVERIFY(pass->passId.startsWith(instance + QStringLiteral(":seek:")));
    QVERIFY(std::abs(pass->anchorMs + 2500 - e.runtime()->now()) < 100);
    QCOMPARE(e.markerTimelines().at(0).toObject().value("id").toString(), pass->passId);
    QVERIFY(waitFor([&] { return e.position() >= 2500; }));
}

// The tap hears a playing pass only while it wants audio: in between, the pass's player posts
// nothing for it, and it hears the pass again as soon as it wants to.
void RuntimePlaybackTest::tapHearsPassesOnlyWhileItWantsTo()
{
    const QString longTone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("long.wav"), 20);
    QVERIFY(!longTone.isEmpty());
    Engine probe;
    Engine& e = show({ cue(probe, longTone) });
    int heard = 0;
    e.audioTap = [&heard](const QString&, const QAudioBuffer&, qint64) { ++heard; };
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return heard > 0; }));

    e.audioTapWanted = false;
    // Buffers posted before the tick turned the tap off still arrive.
    QTest::qWait(300);
    const int before = heard;
    QTest::qWait(1000);
    QCOMPARE(heard, before);
    QVERIFY(e.runtime()->running(0));

    e.audioTapWanted = true;
    QVERIFY(waitFor([&] { return heard > before; }));
}

void RuntimePlaybackTest::stopReleasesEveryChild()
{
    Engine probe;
    QJsonObject linked = cue(probe, clip);
    linked.insert(QStringLiteral("mediaTracks"), QJsonArray { track("video", clip), track("audio", tone) });
    Engine& e = show({ cue(probe, bars), linked, cue(probe, tone) });
    for (int i = 0; i < 3; ++i)
        QVERIFY2(play(e, i), qPrintable(e.lastError));
    QVERIFY(waitFor([&] {
        return std::all_of(e.runtime()->runs.begin(), e.runtime()->runs.end(),
                           [](const auto& run) { return !run->cycles.empty() && run->cycles.front()->live; });
    }));
    ChildWatch watch;
    watch.collect(*e.runtime());
    QCOMPARE(watch.engines.size(), 3);
    QCOMPARE(watch.transports.size(), 1);
    QVERIFY(e.command(QStringLiteral("stop"), {}));
    QVERIFY(e.runtime()->runs.empty());
    drainDeletions();
    QCOMPARE(watch.alive(), 0);
    QCOMPARE(e.playbackState(), QMediaPlayer::StoppedState);
}

void RuntimePlaybackTest::publishedRecordShapes()
{
    Engine probe;
    const QJsonArray markers { QJsonObject { { "positionMs", 100 } } };
    Engine& e = show({ cue(probe, bars, { { "markers", markers } }) });
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return !e.markerTimelines().isEmpty(); }));
    const QJsonObject instance = e.runningInstances().at(0).toObject();
    QCOMPARE(instance.keys(), (QStringList { "cueId", "index", "instanceId", "phase", "playCount", "remainingWaitMs" }));
    QCOMPARE(instance.value("phase").toString(), QStringLiteral("playing"));
    QCOMPARE(instance.value("index").toInt(), 0);

    const QJsonObject timeline = e.markerTimelines().at(0).toObject();
    QCOMPARE(timeline.keys(), (QStringList { "beginMs", "endMs", "id", "markers", "offsetMs", "positionMs" }));
    QVERIFY(timeline.value("id").toString().startsWith(instance.value("instanceId").toString() + QLatin1Char(':')));
    QCOMPARE(timeline.value("markers").toArray(), markers);
    QCOMPARE(timeline.value("beginMs").toInteger(), 0);
    QVERIFY(timeline.value("endMs").toInteger() > 3000);
    QCOMPARE(timeline.value("offsetMs").toInteger(), qint64(e.runtime()->visual()->anchorMs));

    // Pausing keeps the timelines; every instance reads "paused".
    QVERIFY(e.command(QStringLiteral("pause"), {}));
    QCOMPARE(e.markerTimelines().size(), 1);
    QCOMPARE(e.runningInstances().at(0).toObject().value("phase").toString(), QStringLiteral("paused"));
    QVERIFY(e.command(QStringLiteral("resume"), {}));

    // Removing the cue from the list leaves its run with index -1 until the stop reaches it.
    e.cues = QJsonArray();
    QCOMPARE(e.runningInstances().at(0).toObject().value("index").toInt(), -1);

    // Audio source records carry the instance id first and no effects of their own.
    for (const QJsonValue& source : e.runtime()->audioSources()) {
        QVERIFY(source.toObject().value("id").toString().startsWith(instance.value("instanceId").toString()));
        QCOMPARE(source.toObject().value("audioEffects").toArray(), QJsonArray());
    }
}

void RuntimePlaybackTest::outputPrerollHoldsTheFirstFrame()
{
    Engine probe;
    Engine& e = show({ cue(probe, bars, { { "outputId", "stage" } }) });
    bool ready = false;
    QStringList asked;
    e.outputReady = [&](const QString& output) {
        asked << output;
        return ready;
    };
    int frameSignals = 0;
    connect(&e, &Engine::framesChanged, this, [&] { ++frameSignals; });
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return e.outputFrames().value(0).preparing; }));
    const QString instance = e.runtime()->runs.front()->instanceId;
    CueOutputFrame frame = e.outputFrames().at(0);
    QCOMPARE(frame.id, instance + QStringLiteral(":prepare"));
    QVERIFY(frame.frame.isValid());
    QVERIFY(frameSignals >= 1);
    QVERIFY(asked.contains(QStringLiteral("stage")));
    // Held in preroll: the pass publishes no timeline and its clock does not run.
    QTest::qWait(300);
    QVERIFY(e.markerTimelines().isEmpty());
    QVERIFY(!e.runtime()->runs.front()->cycles.front()->live);

    ready = true;
    QVERIFY(waitFor([&] { return !e.outputFrames().value(0).preparing && !e.markerTimelines().isEmpty(); }));
    QCOMPARE(e.outputFrames().at(0).id, instance);
}

void RuntimePlaybackTest::trackCueRunsOnTheRuntimeClock()
{
    Engine probe;
    QJsonObject linked = cue(probe, clip);
    linked.insert(QStringLiteral("mediaTracks"),
                  QJsonArray { track("video", bars), track("audio", tone, { { "offsetMs", 500 } }) });
    Engine& e = show({ linked });
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return e.runtime()->visual() != nullptr; }));
    const Engine& child = *e.runtime()->visual()->engine;
    QVERIFY(child.transport() && child.transport()->externalClock);
    QCOMPARE(e.statistics.runtimeClockedStarts, 1);
    // The runtime's tick drives the transport; it starts no timer of its own.
    QVERIFY(!e.statistics.activeChildTimersSeen);
    QVERIFY(!child.transport()->timer.isActive());
    QVERIFY(waitFor([&] { return e.position() > 1000; }));
    QVERIFY(e.runtime()->visual()->anchored);
}

void RuntimePlaybackTest::gainEditsReachPlayingPasses()
{
    Engine probe;
    Engine& e = show({ cue(probe, tone) });
    QVERIFY(e.command(QStringLiteral("master"), { { "db", -12 } }));
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return !e.runtime()->runs.empty() && !e.runtime()->runs.front()->cycles.empty()
                                  && e.runtime()->runs.front()->cycles.front()->live; }));
    Engine& child = *e.runtime()->runs.front()->cycles.front()->engine;
    QVERIFY(waitFor([&] { return child.masterDb == -12.0 && !child.muted; }));
    QJsonObject edited = e.cues.at(0).toObject();
    edited.insert(QStringLiteral("gainDb"), 6);
    e.cues.replace(0, edited);
    QVERIFY(waitFor([&] { return child.cues.at(0).toObject().value("gainDb").toDouble() == 6.0; }));

    // The audio source records place the pass on the runtime clock and carry the new gain.
    const CueRuntime::Cycle& pass = *e.runtime()->runs.front()->cycles.front();
    const QJsonArray sources = e.embeddedAudioSources();
    QCOMPARE(sources.size(), 1);
    const QJsonObject source = sources.at(0).toObject();
    QCOMPARE(source.value("id").toString(), pass.passId + QStringLiteral(":main"));
    QCOMPARE(source.value("offsetMs").toInteger(), qint64(pass.anchorMs));
    QCOMPARE(source.value("runtimeStartMs").toInteger(), qint64(pass.anchorMs));
    QCOMPARE(source.value("gainDb").toDouble(), 6.0);
    QCOMPARE(source.value("audioEffects").toArray(), QJsonArray());
    QCOMPARE(e.outputFrames().value(0).audioSources, sources);
    QVERIFY(e.command(QStringLiteral("mute"), { { "muted", true } }));
    QVERIFY(child.muted);
}

void RuntimePlaybackTest::stillImageHolds()
{
    Engine& e = show({});
    e.defaults.insert(QStringLiteral("imageDurationMs"), 800);
    e.defaults.insert(QStringLiteral("videoEndAction"), QStringLiteral("Hold"));
    e.addMedia({ still });
    QCOMPARE(e.cues.size(), 1);
    QCOMPARE(e.readyIndex(), 0);
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return e.runtime()->visual() != nullptr; }));
    const CueRuntime::Cycle& pass = *e.runtime()->visual();
    QCOMPARE(pass.frameRate, 100.0);
    QVERIFY(pass.visualMedia);
    QVERIFY(pass.anchored);
    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    QVERIFY(e.hasVideo());
    QCOMPARE(e.outputFrames().size(), 1);
    QVERIFY(e.outputFrames().at(0).frame.isValid());
    QVERIFY(e.lastError.isEmpty());
}

void RuntimePlaybackTest::stillLastsItsDuration_data()
{
    QTest::addColumn<bool>("withTrack");
    QTest::addColumn<QString>("durationKey");
    QTest::newRow("as added, with its video track") << true << QStringLiteral("imageDurationMs");
    QTest::newRow("mediaPath alone") << false << QStringLiteral("imageDurationMs");
    QTest::newRow("mediaPath alone, length in durationMs") << false << QStringLiteral("durationMs");
}

// However the cue is written, a still plays for its length on the runtime clock, and what the
// status says about it (state and position, read after every tick and every 2 ms between ticks)
// never has it playing at an earlier position than before, nor playing past its end.
void RuntimePlaybackTest::stillLastsItsDuration()
{
    QFETCH(bool, withTrack);
    QFETCH(QString, durationKey);
    constexpr qint64 LengthMs = 900;
    Engine probe;
    QJsonObject record = cue(probe, still);
    record.remove(QStringLiteral("imageDurationMs"));
    record.insert(durationKey, LengthMs);
    if (withTrack)
        record.insert(QStringLiteral("mediaTracks"), QJsonArray { track("video", still, { { "imageDurationMs", LengthMs } }) });
    Engine& e = show({ record });
    StatusTrace trace(e);
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return e.runtime()->visual() != nullptr; }));
    const qint64 startedMs = e.runtime()->visual()->anchorMs;
    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    trace.stop();

    // A still shows at 100 frames a second: one frame is the runtime's finest step.
    const qint64 frameMs = CueRuntime::frameTimeMs(100.0);
    const StatusTrace::Verdict v = trace.judge(startedMs, LengthMs);
    const QString report = QStringLiteral("end %1 ms after the start, a tick from %2 ms on left it playing, "
                                          "largest position %3, %4 answers back, worst lag behind the clock %5 ms")
                               .arg(v.endMs - startedMs)
                               .arg(v.lateTickMs < 0 ? -1 : v.lateTickMs - startedMs)
                               .arg(v.largestMs)
                               .arg(v.backwards)
                               .arg(v.worstOffClockMs);
    QVERIFY2(v.backwards == 0, qPrintable(report));
    QVERIFY2(v.endMs >= startedMs + LengthMs - frameMs, qPrintable(report));
    QVERIFY2(v.lateTickMs < 0 || v.lateTickMs < startedMs + LengthMs + frameMs, qPrintable(report));
    // Only the upper side: how close the last playing sample came to the end depends on when this
    // test's own timers got the processor, and an early end is caught by the end check above.
    QVERIFY2(v.largestMs <= LengthMs + frameMs, qPrintable(report));
    QVERIFY2(v.worstOffClockMs <= frameMs, qPrintable(report));
    QVERIFY(e.lastError.isEmpty());
}

void RuntimePlaybackTest::observersHearAtLeastEvery40Ms()
{
    Engine probe;
    Engine& e = show({ cue(probe, tone) });
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QVERIFY(waitFor([&] { return e.runtime()->runs.front()->cycles.size() == 1 && e.runtime()->runs.front()->cycles.front()->live; }));
    QTest::qWait(100);
    int emitted = 0;
    const QMetaObject::Connection counting = connect(&e, &Engine::changed, this, [&] { ++emitted; });
    QElapsedTimer spent;
    spent.start();
    QTest::qWait(1000);
    disconnect(counting);
    // Nothing changes phase meanwhile: the ticks notify about every 40 ms, not every 10 ms.
    QVERIFY2(emitted <= spent.elapsed() / 40 + 3, qPrintable(QString::number(emitted)));
    QVERIFY2(emitted >= 5, qPrintable(QString::number(emitted)));
}

void RuntimePlaybackTest::sixteenPlayingRuns()
{
    const QString silence = QDir(media.path()).filePath(QStringLiteral("silence.wav"));
    QVERIFY(SelfCheck::wave(silence, 2500));
    Engine probe;
    QList<QJsonObject> records;
    for (int i = 0; i < CueRuntime::MaximumRuns; ++i)
        records << cue(probe, silence);
    Engine& e = show(records);
    for (int i = 0; i < CueRuntime::MaximumRuns; ++i)
        QVERIFY2(play(e, i), qPrintable(e.lastError));
    QVERIFY(waitFor([&] {
        return std::all_of(e.runtime()->runs.begin(), e.runtime()->runs.end(),
                           [](const auto& run) { return !run->cycles.empty() && run->cycles.front()->anchored; });
    }));
    QCOMPARE(e.runtime()->runs.size(), size_t(CueRuntime::MaximumRuns));
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QVERIFY(!play(e, 0));
    QCOMPARE(e.lastError, QStringLiteral("Maximal 16 gleichzeitig ausgelöste Cues"));
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    ChildWatch watch;
    watch.collect(*e.runtime());
    QCOMPARE(watch.engines.size(), CueRuntime::MaximumRuns);
    // Every run ends by itself and takes its child engine with it.
    QVERIFY(waitFor([&] { return e.runtime()->runs.empty(); }));
    drainDeletions();
    QCOMPARE(watch.alive(), 0);
    QVERIFY(e.lastError.isEmpty() || e.lastError == QStringLiteral("Maximal 16 gleichzeitig ausgelöste Cues"));
}

void RuntimePlaybackTest::failingPassEndsOnlyItsRun()
{
    Engine probe;
    const QString broken = MediaFixtures::notMedia(QDir(media.path()), QStringLiteral("broken.mp4"));
    QVERIFY(!broken.isEmpty());
    Engine& e = show({ cue(probe, tone), cue(probe, broken) });
    QVERIFY(play(e, 0));
    QVERIFY(play(e, 1));
    const QString good = idOf(e.cues.at(0).toObject());
    const QString bad = idOf(e.cues.at(1).toObject());
    QVERIFY(waitFor([&] { return runOf(e, bad) == nullptr; }));
    QVERIFY(!e.lastError.isEmpty());
    QCOMPARE(phaseOf(e, good), QStringLiteral("playing"));
    QCOMPARE(e.activeIndex, 0);
}

void RuntimePlaybackTest::outputNeverReadyEndsTheRun()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    Engine probe;
    Engine& e = show({ cue(probe, bars, { { "outputId", "stage" } }), cue(probe, tone, { { "endAction", "Loop" } }) });
    e.outputReady = [](const QString&) { return false; };
    QVERIFY(play(e, 0));
    QVERIFY(play(e, 1));
    const QString held = idOf(e.cues.at(0).toObject());
    // Records come in output id order: the tone's empty id first, then "stage".
    QVERIFY(waitFor([&] { return e.outputFrames().value(1).preparing; }));
    // The watchdog gives the outputs 15 s from the pass start, then ends that run alone.
    QVERIFY(QTest::qWaitFor([&] { return runOf(e, held) == nullptr; }, 15000 + Patience));
    QCOMPARE(e.lastError, QStringLiteral("Videoausgabe nicht bereit – Ausgang/GPU prüfen"));
    QCOMPARE(e.runtime()->runs.size(), size_t(1));
    qApp->setProperty("testLanguage", QStringLiteral("English"));
}

LUMORIN_TEST_MAIN(RuntimePlaybackTest)
#include "runtimeplayback_test.moc"
