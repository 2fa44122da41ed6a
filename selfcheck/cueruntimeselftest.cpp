/*
 * Drives engines through their commands and checks the cue runtime, handing back the code of the
 * first step that fails. One engine is carried through the basics, the waits and the long loop,
 * and the output groups, so those steps build on the state left behind and must keep their order.
 * The short loop and the decoder count run on engines of their own. Playback goes on in the
 * background, so most results are awaited with a condition and a deadline in milliseconds instead
 * of being read at once.
 */
#include "selfcheck/cueruntimeselftest.h"

#include "app/playbackdiagnostics.h"
#include "engine/engine.h"
#include "output/floataudioformat.h"
#include "selfcheck/selfcheckharness.h"
#include "selfcheck/transportretentionchecks.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QThread>
#include <QVideoSink>

#include <memory>

namespace {

QJsonObject noArguments()
{
    return {};
}

bool play(Engine& engine)
{
    return engine.command(QStringLiteral("play"), noArguments());
}

// Overwrites the given keys of one cue and keeps the rest. QJsonArray hands out a copy, so the
// edited object has to be put back with replace(), or the change would be lost. No change signal
// is emitted here, and the index must belong to an existing cue.
void editCue(Engine& engine, int index, const QJsonObject& changes)
{
    QJsonObject cue = engine.cues.at(index).toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        cue.insert(it.key(), it.value());
    engine.cues.replace(index, cue);
}

// Player teardown with a buffer format switched and dropped again must not crash: a decoder
// thread can still hold the output when the engine goes.
void churnBufferOutputs()
{
    const QAudioFormat format = floatAudioFormat(8);
    // Whether a decoder thread still holds the output depends on timing, so the sequence runs 24
    // times. Each round destroys its engine straight after the second format call.
    for (int i = 0; i < 24; ++i) {
        auto engine = std::make_unique<Engine>();
        engine->player.setAudioBufferFormat(format);
        engine->player.setAudioBufferFormat({});
    }
}

// Follows a looping run until it is gone, remembering the highest play count it reported.
struct LoopWatch
{
    int highestPlayCount = 0;

    // Meant as the condition of waitUntil(), so the count is sampled again and again. A finished
    // run vanishes from runningInstances() together with its count, which is why the maximum is
    // kept here. Only the first instance is read, so the watched cue has to be the only one
    // running.
    bool finished(const Engine& engine)
    {
        const QJsonArray instances = engine.runningInstances();
        if (instances.isEmpty())
            return true;
        highestPlayCount = qMax(highestPlayCount, instances.first().toObject().value(QStringLiteral("playCount")).toInt());
        return false;
    }
};

// Three cues of the same file allow two plays with one cue still left to arm. The ready and
// selected indexes must move together, to 1 after the first play and 2 after the second, while the
// cues already started keep running.
int runtimeBasics(Engine& engine, const QString& cueWav)
{
    engine.addMedia({ cueWav, cueWav, cueWav });
    engine.enableCueRuntime();
    if (engine.readyIndex() != 0)
        return 312;
    if (!play(engine) || engine.readyIndex() != 1 || engine.selectedIndex != 1 || !engine.cueRunning(0))
        return 312;
    const bool onePlaying = waitUntil([&engine] {
        return engine.runningInstances().size() == 1 && engine.mediaPlayer()
            && engine.mediaPlayer()->playbackState() == QMediaPlayer::PlayingState;
    }, 6000);
    if (!onePlaying)
        return 313;
    // This play has to arrive while the 1200 ms file of cue 0 is still running, otherwise two
    // instances could not be seen together.
    if (!play(engine) || engine.readyIndex() != 2 || engine.selectedIndex != 2 || !engine.cueRunning(0)
        || !engine.cueRunning(1) || engine.runningInstances().size() != 2)
        return 314;
    if (!engine.command(QStringLiteral("pause"), noArguments()) || engine.playbackState() != QMediaPlayer::PausedState)
        return 315;
    if (!engine.command(QStringLiteral("resume"), noArguments()))
        return 316;
    // Stop ends the running cues but must not move the armed one, so the ready index is noted
    // first and compared with both indexes afterwards.
    const int ready = engine.readyIndex();
    if (!engine.command(QStringLiteral("stop"), noArguments()) || engine.readyIndex() != ready
        || engine.selectedIndex != ready || !engine.runningInstances().isEmpty())
        return 317;
    // The next step edits and plays cue 0 on this same engine, so it is armed again here.
    return engine.select(0) ? 0 : 318;
}

// Processes events itself for 100 ms, so the pause covers whatever the event loop would do.
void stayPaused()
{
    QElapsedTimer paused;
    paused.start();
    // Works in short rounds with 5 ms of sleep between them, which avoids a busy loop. It ends
    // once elapsed(), which counts whole milliseconds, reaches 100.
    while (paused.elapsed() <= 99) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(5);
    }
}

int waitsAndFiniteLoop(Engine& engine)
{
    editCue(engine, 0, { { QStringLiteral("preWaitMs"), 150 }, { QStringLiteral("postWaitMs"), 150 } });
    if (!play(engine) || engine.readyIndex() != 1
        || engine.runningInstances().first().toObject().value(QStringLiteral("phase")).toString() != QLatin1String("prewait"))
        return 319;
    // 150 ms of waiting, 1200 ms of sound and another 150 ms of waiting make 1.5 s, well inside
    // the 7 s limit. The end of the run must leave the armed cue at 1.
    if (!waitUntil([&engine] { return engine.runningInstances().isEmpty(); }, 7000) || engine.readyIndex() != 1)
        return 320;

    // The waits are set back to 0 explicitly because editCue() keeps keys it is not given, and 150
    // ms waits would otherwise carry over into the loop.
    editCue(engine, 0, { { QStringLiteral("preWaitMs"), 0 }, { QStringLiteral("postWaitMs"), 0 },
                         { QStringLiteral("endAction"), QStringLiteral("Loop") },
                         { QStringLiteral("loopInfinite"), false }, { QStringLiteral("loopPlayCount"), 5 } });
    // Recording begins before the cue is selected and played, so that decoder work done in either
    // step is part of the records.
    PlaybackDiagnostics::begin();
    engine.select(0);
    if (!play(engine))
        return 321;
    if (!engine.command(QStringLiteral("pause"), noArguments()))
        return 344;
    stayPaused();
    if (!engine.command(QStringLiteral("resume"), noArguments()))
        return 345;
    LoopWatch watch;
    // Five passes of 1200 ms take 6 s, plus 0.1 s of pause, so 12 s leaves room to spare. The peak
    // must be exactly 5: less means a pass went missing, more means the loop overran its count.
    const bool ended = waitUntil([&] { return watch.finished(engine); }, 12000);
    if (!ended || watch.highestPlayCount != 5 || engine.readyIndex() != 1) {
        qWarning() << "Loop failure" << watch.highestPlayCount << engine.readyIndex()
                   << QJsonDocument(engine.runningInstances()).toJson(QJsonDocument::Compact) << engine.lastError;
        PlaybackDiagnostics::finish();
        return 322;
    }
    const QJsonArray records = PlaybackDiagnostics::finish();
    bool reused = false;
    // At least one decoder must have been reused, and no preload may carry a startMs below 100. A
    // record without startMs reads as 0 and therefore fails as well.
    for (const QJsonValue& item : records) {
        const QJsonObject record = item.toObject();
        const QString operation = record.value(QStringLiteral("operation")).toString();
        reused = reused || operation == QLatin1String("decoder.reuse");
        if (operation == QLatin1String("decoder.preload") && record.value(QStringLiteral("startMs")).toDouble() < 100)
            return 347;
    }
    return reused ? 0 : 346;
}

// A looping cue on an engine that plays no sound of its own; `highest` is its reported peak.
int loopUntilDone(const QString& media, int passes, int timeoutMs, int refused, int failed,
                  const std::function<bool(Engine&, int highest)>& accept)
{
    // A fresh engine keeps this cue apart from the one the other scenarios share. `refused` is the
    // code for a rejected play, `failed` the one for a run that ends too late or is not accepted.
    Engine engine;
    engine.muted = true;
    engine.externalAudio = true;
    engine.addMedia({ media });
    engine.enableCueRuntime();
    editCue(engine, 0, { { QStringLiteral("endAction"), QStringLiteral("Loop") },
                         { QStringLiteral("loopInfinite"), false }, { QStringLiteral("loopPlayCount"), passes } });
    if (!play(engine))
        return refused;
    LoopWatch watch;
    const bool ended = waitUntil([&] { return watch.finished(engine); }, timeoutMs);
    // `accept` is asked only when the run ended in time, because && stops at a timeout.
    return ended && accept(engine, watch.highestPlayCount) ? 0 : failed;
}

int shortLoop(const SelfCheck::TemporaryFolder& folder)
{
    const QString media = folder.file(QStringLiteral("short.wav"));
    if (!wave(media, 50))
        return 348;
    // Three passes of 50 ms last only 150 ms together, so the end of each pass comes up almost at
    // once; all three must still be counted.
    return loopUntilDone(media, 3, 6000, 349, 350, [](Engine&, int highest) { return highest == 3; });
}

int decoderPasses(const SelfCheck::TemporaryFolder& folder)
{
    const QString media = folder.file(QStringLiteral("pool.wav"));
    if (!wave(media, 2200))
        return 480;
    // Three passes of 2200 ms take 6.6 s of the 14 s allowed. A peak of 3 decoder cycles, one for
    // each pass, would already fail.
    return loopUntilDone(media, 3, 14000, 481, 482, [](Engine& engine, int highest) {
        return highest == 3 && engine.statistics.peakDecoderCyclesPerCue <= 2;
    });
}

bool savePicture(const QString& path, Qt::GlobalColor color)
{
    // Large enough to contain the pixel at (20, 20) that is sampled later. PNG is lossless, so the
    // colour can be compared exactly.
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(color);
    return picture.save(path);
}

// Returns a pointer into the caller's list, or null when no frame belongs to that output. The list
// must outlive the pointer, so callers keep the result of outputFrames() in a variable first. If
// several frames name the same output, the last one wins.
const CueOutputFrame* frameFor(const QList<CueOutputFrame>& frames, const QString& outputId)
{
    const CueOutputFrame* found = nullptr;
    for (const CueOutputFrame& frame : frames) {
        if (frame.cue.value(QStringLiteral("outputId")).toString() == outputId)
            found = &frame;
    }
    return found;
}

int validFrames(const QList<CueOutputFrame>& frames)
{
    return int(std::count_if(frames.begin(), frames.end(), [](const CueOutputFrame& f) { return f.frame.isValid(); }));
}

// Expects cue 0 to be armed: the first play brings it to the preview, and the second adds cue 1,
// so that both outputs have a picture at the same time.
int playTwoOutputs(Engine& engine, QVideoSink& preview)
{
    if (!play(engine) || !waitUntil([&preview] { return preview.videoFrame().isValid(); }, 6000))
        return 336;
    if (!play(engine) || !waitUntil([&engine] { return validFrames(engine.outputFrames()) == 2; }, 6000))
        return 337;
    // The edit writes straight into the cue list, so changed() is emitted by hand to announce it.
    // The next output frames must carry the new shiftX although cue 1 is already running.
    editCue(engine, 1, { { QStringLiteral("videoLayout"), QJsonObject { { QStringLiteral("shiftX"), 12 } } } });
    emit engine.changed();
    const QList<CueOutputFrame> frames = engine.outputFrames();
    const CueOutputFrame* outputB = frameFor(frames, QStringLiteral("B"));
    if (!outputB || outputB->cue.value(QStringLiteral("videoLayout")).toObject().value(QStringLiteral("shiftX")).toInt() != 12)
        return 342;
    // Frame copies share their data: producing output frames must not touch the preview's frame.
    const QVideoFrame shown = preview.videoFrame();
    // Stored as a plain number because `shown` shares its data with the preview's frame. If
    // outputFrames() altered that frame, `shown` would change along with it, and only the stored
    // value would reveal this.
    const qint64 startTime = shown.startTime();
    for (int i = 0; i < 10; ++i)
        engine.outputFrames();
    return shown.startTime() == startTime ? 0 : 341;
}

int stopOneAndEndActions(Engine& engine, QVideoSink& preview)
{
    if (!engine.command(QStringLiteral("stop"), { { QStringLiteral("index"), 0 } }) || !engine.cueRunning(1)
        || engine.cueRunning(0))
        return 338;
    if (!engine.command(QStringLiteral("previous"), noArguments()) || engine.readyIndex() != 1)
        return 343;
    engine.command(QStringLiteral("stop"), noArguments());
    // After the full stop the end actions part ways: output A, set to Empty, keeps an entry
    // without a valid frame, while B, set to Hold, still shows its blue picture.
    const QList<CueOutputFrame> frames = engine.outputFrames();
    const CueOutputFrame* outputA = frameFor(frames, QStringLiteral("A"));
    const CueOutputFrame* outputB = frameFor(frames, QStringLiteral("B"));
    const bool held = outputB && outputB->frame.isValid()
        && outputB->frame.toImage().pixelColor(20, 20) == QColor(Qt::blue);
    if (!outputA || outputA->frame.isValid() || !held || !preview.videoFrame().isValid())
        return 339;
    // A new project has to clear the held picture too, both from the preview and from the output
    // list.
    engine.newProject({});
    return !preview.videoFrame().isValid() && engine.outputFrames().isEmpty() ? 0 : 340;
}

int outputGroups(Engine& engine, const SelfCheck::TemporaryFolder& folder)
{
    // Drops the cues of the earlier steps, so that the two pictures become cues 0 and 1, as the
    // indexes below assume.
    engine.newProject({});
    const QString red = folder.file(QStringLiteral("red.png"));
    const QString blue = folder.file(QStringLiteral("blue.png"));
    if (!savePicture(red, Qt::red) || !savePicture(blue, Qt::blue))
        return 335;
    engine.addMedia({ red, blue });
    editCue(engine, 0, { { QStringLiteral("outputId"), QStringLiteral("A") }, { QStringLiteral("videoEndAction"), QStringLiteral("Empty") } });
    editCue(engine, 1, { { QStringLiteral("outputId"), QStringLiteral("B") }, { QStringLiteral("videoEndAction"), QStringLiteral("Hold") } });
    auto preview = std::make_unique<QVideoSink>();
    engine.setPrimaryVideoSink(preview.get());
    engine.select(0);
    int result = playTwoOutputs(engine, *preview);
    if (result == 0)
        result = stopOneAndEndActions(engine, *preview);
    // The engine outlives this function but the sink does not, so the sink is detached before it
    // is destroyed. Keeping the result in a variable makes this happen after a failed step too.
    engine.setPrimaryVideoSink(nullptr);
    return result;
}

int runtimeScenarios(const SelfCheck::TemporaryFolder& folder)
{
    Engine engine;
    if (const int failed = runtimeBasics(engine, folder.file(QStringLiteral("cue.wav"))))
        return failed;
    if (const int failed = waitsAndFiniteLoop(engine))
        return failed;
    if (const int failed = shortLoop(folder))
        return failed;
    return outputGroups(engine, folder);
}

}

int cueRuntimeSelfTest()
{
    churnBufferOutputs();
    SelfCheck::TemporaryFolder folder;
    if (!folder.isValid())
        return 310;
    // The length is a balance: long enough for a second play to overlap the first, short enough
    // for five loop passes to fit their deadline.
    if (!wave(folder.file(QStringLiteral("cue.wav")), 1200))
        return 311;
    if (const int failed = TransportRetentionChecks::linkedTransports(folder.path()))
        return failed;
    if (const int failed = runtimeScenarios(folder))
        return failed;
    if (const int failed = decoderPasses(folder))
        return failed;
    if (const int failed = TransportRetentionChecks::audioDrain(folder.path()))
        return failed;
    qInfo() << "Independent cue overlap, armed pointer, waits, pause/resume, finite loops, output groups, stop-one and hold/empty/reset passed";
    return 0;
}
