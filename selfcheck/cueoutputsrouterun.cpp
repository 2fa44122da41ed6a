/*
 * Drives two cues through two output routes and turns what happens into one result code. The
 * constructor builds engine, canvas and routes; run() connects the steps, starts the cues and lets
 * events run until cue 0 has ended. Meanwhile engine signals and decoded audio lead to
 * routeStep(), which updates the routes, and the frames they hand out reach frameProbe().
 * reportRecords() and judge() read the gathered counters and flags after the wait. finishSteps()
 * must cut the callbacks before the routes they point to are destroyed.
 */
#include "selfcheck/cueoutputsrouterun.h"

#include "selfcheck/selfcheckharness.h"
#include "ui/import/filedialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTimer>
#include <QVideoSink>

namespace {

constexpr int TimingEventCapacity = 40;
constexpr int SinkRhiWaitMs = 999;
constexpr int DialogOpensAtMs = 700;
constexpr int DialogOpenMs = 350;
constexpr int DialogDeadlineMs = 1500;
// Frames route A must gain while the dialog is open, and at least over the whole run.
constexpr quint64 DialogFrames = 3;
constexpr qint64 RunFrames = 40;

const QString OutputA = QStringLiteral("A");

QJsonObject routeOutput(const QString& id)
{
    return { { "id", id }, { "kind", "NDI" }, { "target", QStringLiteral("Lumorin route test ") + id }, { "width", 320 },
             { "height", 180 }, { "fps", "25" }, { "embeddedAudio", true }, { "localAudioMirror", false } };
}

void editCue(Engine& engine, int index, const QJsonObject& changes)
{
    QJsonObject cue = engine.cues.at(index).toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        cue.insert(it.key(), it.value());
    engine.cues.replace(index, cue);
}

// A missing key, or one that holds no integer, reads as 0. The lower limits in judgeRoute()
// therefore fail on an absent count, while its limits on rejected and missing audio pass.
qint64 number(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1StringView(key)).toInteger();
}

QJsonObject recordOf(const QJsonArray& routes, const QString& outputId)
{
    for (const QJsonValue& route : routes) {
        if (route.toObject().value(QStringLiteral("outputId")).toString() == outputId)
            return route.toObject();
    }
    return {};
}

void writeReport(const QString& name, const QJsonDocument& document)
{
    // A report that cannot be written is no failure of the check.
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(document.toJson(QJsonDocument::Indented));
}

} // namespace

CueOutputsRouteRun::Options CueOutputsRouteRun::Options::fromArguments(const QStringList& arguments)
{
    Options options;
    options.delayedLoopStart = arguments.contains(QStringLiteral("--test-delayed-loop-start"));
    options.disableAudioStartCatchup = arguments.contains(QStringLiteral("--test-disable-audio-start-catchup"));
    options.dialogControl = !arguments.contains(QStringLiteral("--cue-outputs-no-dialog-control"));
    return options;
}

CueOutputsRouteRun::CueOutputsRouteRun(const CueOutputsMedia::Files& media, const QString& folder,
                                       const Options& options)
    : options(options)
    , folder(folder)
{
    build(media);
}

// Also serves an early return such as 371, where the steps are still connected. The thread has to
// be joined here at the latest: it uses a raw pointer to the routes, and destroying a joinable
// std::thread ends the program.
CueOutputsRouteRun::~CueOutputsRouteRun()
{
    finishSteps();
    if (probeThread.joinable())
        probeThread.join();
}

void CueOutputsRouteRun::build(const CueOutputsMedia::Files& media)
{
    engine = std::make_unique<Engine>();
    engine->externalAudio = true;
    engine->project.insert(QStringLiteral("outputs"), QJsonArray { routeOutput(OutputA), routeOutput(QStringLiteral("B")) });
    // The order matters: the movie becomes cue 0 and the tone cue 1, and the edits below go by
    // these indexes.
    engine->addMedia({ media.movie, media.tone });
    const QJsonObject lowpass { { "type", "lowpass" }, { "frequency", 10000 }, { "amount", 0.5 } };
    // Three plays of 1000 ms that overlap for 200 ms at two seams last 3 * 1000 - 2 * 200 = 2600
    // ms, well inside the 6 s of cue B's tone.
    editCue(*engine, 0, { { "outputId", OutputA }, { "gainDb", -6 }, { "audioMode", "7.1" }, { "outMs", 1000 },
                          { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 3 },
                          { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 },
                          { "audioEffects", QJsonArray { lowpass } } });
    editCue(*engine, 1, { { "outputId", "B" }, { "gainDb", -6 } });
    engine->enableCueRuntime();
    if (options.delayedLoopStart)
        engine->setProperty("_testPreparedLoopStartDelayMs", 200);
    if (options.disableAudioStartCatchup)
        engine->setProperty("_testDisableAudioStartCatchup", true);

    shown = std::make_unique<VideoCanvas>();
    shown->resize(320, 180);
    shown->show();
    // Running out of time is no failure: decoded frames then arrive in memory instead.
    waitUntil([this] { return shown->sink()->rhi() != nullptr; }, SinkRhiWaitMs);
    engine->setPrimaryVideoSink(shown->sink());
    outputs = std::make_unique<RuntimeOutputs>();
}

void CueOutputsRouteRun::connectSteps()
{
    outputs->onFrame = [this](const QString& outputId, const QVideoFrame& frame, qint64 timeUs) {
        frameProbe(outputId, frame, timeUs);
    };
    // The consumer holds a plain pointer to the routes, which is why finishSteps() empties the
    // relay while they still exist.
    RuntimeOutputs* routes = outputs.get();
    engine->audioRelay->set([routes](const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs) {
        routes->audio(sourceId, buffer, startMs);
    });
    // The tap runs on the thread that delivers decoded audio: it only asks the GUI thread for a
    // route step, once; a request still waiting covers every buffer behind it.
    engine->audioTap = [this](const QString&, const QAudioBuffer&, qint64) { requestRouteStep(); };
    QObject::connect(engine.get(), &Engine::changed, shown.get(), [this] { routeStep(); });
    QObject::connect(engine.get(), &Engine::framesChanged, shown.get(), [this] { routeStep(); });
    stepping = true;
}

void CueOutputsRouteRun::requestRouteStep()
{
    if (!stepPending.exchange(true)) {
        QMetaObject::invokeMethod(shown.get(), [this] {
            // Cleared before the step runs: a buffer that arrives during the step can then ask for
            // another one, instead of counting as covered by a step that is already under way.
            stepPending = false;
            routeStep();
        }, Qt::QueuedConnection);
    }
}

// Called at the end of run() and again by the destructor. `stepping` falls first, so a step still
// queued in the event loop returns at once.
void CueOutputsRouteRun::finishSteps()
{
    if (!engine)
        return;
    stepping = false;
    {
        QMutexLocker lock(&engine->audioRelay->mutex);
        engine->audioRelay->active = false;
    }
    engine->audioRelay->set({});
    engine->audioTap = nullptr;
    QObject::disconnect(engine.get(), nullptr, shown.get(), nullptr);
    engine->command(QStringLiteral("stop"), {});
}

void CueOutputsRouteRun::routeStep()
{
    if (!stepping)
        return;
    // Collects the ids under which looping cue A shows its pictures. Passes still being prepared
    // are left out, as are sources without a frame rate; judge() expects the crossfades to leave
    // one single id.
    for (const CueOutputFrame& frame : engine->outputFrames()) {
        if (frame.cue.value(QStringLiteral("outputId")).toString() == OutputA && frame.frameRate > 0 && !frame.preparing)
            loopSourceIds.insert(frame.id);
    }
    const QString previewOutput = engine->outputCue().value(QStringLiteral("outputId")).toString();
    const bool embedded = outputs->update(*engine, previewOutput, shown.get());
    {
        QMutexLocker lock(&engine->audioRelay->mutex);
        engine->audioRelay->active = embedded;
    }
    const QJsonObject route = recordOf(outputs->statistics(true), OutputA);
    if (route.isEmpty())
        return;
    const qint64 missing = number(route, "audioMissingSamples");
    // lastMissing starts at -1, so the first record of route A gives an event even at 0 missing
    // samples. After that an event is added when the count changes, for instance from 0 to 480,
    // until 40 are stored; the count itself is followed beyond that.
    if (missing == lastMissing)
        return;
    lastMissing = missing;
    if (timingEvents.size() < TimingEventCapacity) {
        timingEvents.append(QJsonObject { { "timeMs", engine->outputPosition() }, { "missing", missing },
                                          { "sources", route.value(QStringLiteral("audioSources")) },
                                          { "definitions", engine->embeddedAudioSources() },
                                          { "timelines", engine->markerTimelines() } });
    }
}

// Counts the frame and, on the very first one of either route, tests the audio entry from a second
// thread. The wait is bounded rather than a join, because a call blocked on something this update
// holds would otherwise hang both threads. probeFinished keeps the answer as it stood after about
// 200 ms at most; a later return of the call no longer changes it.
void CueOutputsRouteRun::frameProbe(const QString& outputId, const QVideoFrame&, qint64 timeUs)
{
    frameCounters[outputId].accept(timeUs, engine->outputPosition(), 0);
    if (probeStarted)
        return;
    probeStarted = true;
    RuntimeOutputs* routes = outputs.get();
    probeThread = std::thread([this, routes] {
        routes->audio(QStringLiteral("unrouted-probe"), QAudioBuffer(), 0);
        probeDone = true;
    });
    // Inside the route update: the audio entry must not need anything the update holds.
    QElapsedTimer waited;
    waited.start();
    while (!probeDone && waited.elapsed() <= ProbeDeadlineMs - 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    probeFinished = probeDone;
}

void CueOutputsRouteRun::dialogStep()
{
    dialogStart = elapsed.elapsed();
    const qint64 base = framesCounted(OutputA);
    QDialog* dialog = FileDialogs::openFiles(shown.get(), QString(), folder, QString(), false,
                                             [](const QStringList&) {}, true);
    QObject::connect(dialog, &QDialog::finished, shown.get(), [this, base] {
        modalFrames = quint64(qMax<qint64>(0, framesCounted(OutputA) - base));
        dialogReturned = true;
        dialogFinish = elapsed.elapsed();
    });
    // Open for at least DialogOpenMs; on a loaded machine, until route A has gained its frames
    // or the deadline has passed, whichever comes first.
    auto* closer = new QTimer(dialog);
    QElapsedTimer open;
    open.start();
    // `open` is captured by value after its start, so the copy keeps the same starting time. 350
    // ms at 25 frames per second hold about 8 frames, so on an idle machine the time decides, not
    // the 3 frames. The timer is a child of the dialog and goes with it.
    QObject::connect(closer, &QTimer::timeout, dialog, [this, dialog, base, open] {
        const bool gained = quint64(framesCounted(OutputA) - base) >= DialogFrames;
        if ((gained && open.elapsed() >= DialogOpenMs) || open.elapsed() >= DialogDeadlineMs)
            dialog->reject();
    });
    closer->start(10);
}

qint64 CueOutputsRouteRun::framesCounted(const QString& outputId)
{
    return frameCounters[outputId].accepted;
}

int CueOutputsRouteRun::run()
{
    connectSteps();
    if (!QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs))
        return 371;
    modalFrames = options.dialogControl ? 0 : DialogFrames;
    dialogReturned = !options.dialogControl;
    if (options.dialogControl)
        QTimer::singleShot(DialogOpensAtMs, Qt::PreciseTimer, shown.get(), [this] { dialogStep(); });
    elapsed.start();
    engine->command(QStringLiteral("play"), {});
    engine->command(QStringLiteral("play"), {});

    // Cue A's three passes end within about 2.6 s; the dialog closes about 1.05 s in.
    waitUntil([this] {
        return !engine->cueRunning(0) && (!options.dialogControl || dialogFinish >= 0);
    }, RunDeadlineMs);
    if (probeThread.joinable())
        probeThread.join();
    outputs->onFrame = nullptr;

    // Statistics and running states are read before finishSteps(), because its stop command could
    // change them.
    const QJsonArray routes = reportRecords(outputs->statistics(true));
    const bool aRunning = engine->cueRunning(0);
    const bool bRunning = engine->cueRunning(1);
    finishSteps();
    writeReport(QStringLiteral("cue-outputs-test.json"), QJsonDocument(routes));
    qInfo() << "Cue output diagnostic" << "dialog" << options.dialogControl << "modalFrames" << modalFrames << "A missing"
            << (routes.isEmpty() ? 0 : number(routes.first().toObject(), "audioMissingSamples"));
    return judge(routes, aRunning, bRunning);
}

QJsonArray CueOutputsRouteRun::reportRecords(const QJsonArray& routes)
{
    QJsonArray records;
    for (const QJsonValue& value : routes) {
        QJsonObject record = value.toObject();
        const QString outputId = record.value(QStringLiteral("outputId")).toString();
        record.insert(QStringLiteral("observedSourceFrames"), framesCounted(outputId));
        if (outputId == OutputA) {
            record.insert(QStringLiteral("loopSourceIds"), QJsonArray::fromStringList(loopSourceIds.values()));
            record.insert(QStringLiteral("timingEvents"), timingEvents);
            record.insert(QStringLiteral("preparedVideoHeads"), engine->statistics.preparedVideoHeads);
            record.insert(QStringLiteral("audioStartCatchups"), engine->statistics.audioStartCatchups);
            record.insert(QStringLiteral("dialogFrameAdvance"), qint64(modalFrames));
            record.insert(QStringLiteral("dialogReturned"), dialogReturned);
            record.insert(QStringLiteral("dialogStartMs"), dialogStart);
            record.insert(QStringLiteral("dialogFinishMs"), dialogFinish);
        }
        records.append(record);
    }
    return records;
}

// The order decides which code is reported when several findings fail. Three plays have two loop
// starts after the first, which fits the minimum of 2 for catch-ups and prepared heads. 2.6 s at
// 25 frames per second are about 65 frames, so a minimum of 40 leaves room for a slow machine.
int CueOutputsRouteRun::judge(const QJsonArray& routes, bool aRunning, bool bRunning) const
{
    if (options.delayedLoopStart && !options.disableAudioStartCatchup && engine->statistics.audioStartCatchups < 2)
        return 374;
    if (!dialogReturned || modalFrames < DialogFrames)
        return 372;
    if (loopSourceIds.size() != 1)
        return 367;
    if (frameCounters.value(OutputA).accepted < RunFrames)
        return 357;
    if (engine->statistics.preparedVideoHeads < 2)
        return 358;
    if (!probeStarted || !probeFinished)
        return 356;
    if (routes.size() != 2 || aRunning || !bRunning)
        return 352;
    for (const QJsonValue& route : routes) {
        if (const int code = judgeRoute(route.toObject()))
            return code;
    }
    return 0;
}

// An empty record fails at the first limit, as its frame count reads 0. Route B is done after the
// common limits; route A must also show eight channels, which is 7.1 counted as 7 + 1, and a hit
// or a miss in the transition cache. Either one proves that the cache was asked.
int CueOutputsRouteRun::judgeRoute(const QJsonObject& record)
{
    if (number(record, "frames") < 20 || number(record, "audioSamples") < 48000
        || number(record, "audioNonzeroSamples") < 1000 || number(record, "audioRejectedBuffers") > 0
        || number(record, "audioMissingSamples") > 0)
        return 353;
    if (record.value(QStringLiteral("outputId")).toString() != OutputA)
        return 0;
    const QJsonObject native = record.value(QStringLiteral("renderer")).toObject().value(QStringLiteral("native")).toObject();
    if (number(record.value(QStringLiteral("lastAudioInputFormat")).toObject(), "channels") != 8
        || number(native, "transitionCacheHits") + number(native, "transitionCacheMisses") <= 0)
        return 355;
    return 0;
}
