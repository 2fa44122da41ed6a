#include "selfcheck/outputprerollcheck.h"

#include "engine/engine.h"
#include "runtime/runtimeoutputs.h"
#include "selfcheck/selfcheckharness.h"
#include "video/videocanvas.h"

#include <QDebug>
#include <QElapsedTimer>

#include <memory>

namespace OutputPrerollCheck {

namespace {

// An output id that no output has: only the hook decides when its pass may start.
const QString AwaitedOutput = QStringLiteral("await-gpu");

// An engine whose decoded audio still reaches relays, taps and routes while its own outputs
// stay silent.
std::unique_ptr<Engine> silentEngine()
{
    auto engine = std::make_unique<Engine>();
    engine->externalAudio = true;
    return engine;
}

void editCue(Engine& engine, const QJsonObject& changes)
{
    QJsonObject cue = engine.cues.at(0).toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        cue.insert(it.key(), it.value());
    engine.cues.replace(0, cue);
}

void stay(int ms)
{
    waitUntil([] { return false; }, ms);
}

// The output-ready hook of the preroll stage and what it saw.
struct ReadyHook
{
    int calls = 0;
    bool ready = false;

    void install(Engine& engine)
    {
        engine.outputReady = [this](const QString& outputId) {
            if (outputId != AwaitedOutput)
                return false;
            ++calls;
            return ready;
        };
    }
};

bool firstFramePreparing(const Engine& engine, bool preparing)
{
    const QList<CueOutputFrame> frames = engine.outputFrames();
    return !frames.isEmpty() && frames.first().preparing == preparing;
}

// The linked cue's lanes follow the runtime's tick: counted as runtime-clocked, no child timer.
bool runtimeClocked(const Engine& engine)
{
    const PlaybackStatistics& counted = engine.statistics;
    if (counted.runtimeClockedStarts > 0 && counted.maxChildTimerStarts == 0 && !counted.activeChildTimersSeen)
        return true;
    qWarning() << "Linked runtime clock regression" << counted.runtimeClockedStarts << counted.maxChildTimerStarts
               << counted.activeChildTimersSeen;
    return false;
}

int runHeldPass(Engine& engine, ReadyHook& hook, bool linked)
{
    if (!engine.command(QStringLiteral("play"), {}))
        return 368;
    waitUntil([&hook] { return hook.calls > 0; }, 4999);
    // The hold is watched for a fixed time: a clock that runs although held moves at once.
    stay(150);
    if (hook.calls <= 0 || !firstFramePreparing(engine, true) || engine.position() > 50) {
        qWarning() << "Output preroll hold failed" << hook.calls << engine.position();
        return 369;
    }
    hook.ready = true;
    const bool released = waitUntil([&engine] {
        return firstFramePreparing(engine, false) && engine.position() >= 100;
    }, ReleaseDeadlineMs);
    if (!released) {
        qWarning() << "Output preroll release failed" << engine.position();
        return 370;
    }
    if (linked && !runtimeClocked(engine))
        return 373;
    return 0;
}

} // namespace

int holdAndRelease(const CueOutputsMedia::Files& media, bool linked)
{
    const std::unique_ptr<Engine> engine = silentEngine();
    engine->addMedia({ media.movie });
    if (linked) {
        engine->addMedia({ media.tone });
        if (!engine->linkCues({ 0, 1 }))
            return 368;
    }
    editCue(*engine, { { "outputId", AwaitedOutput } });
    engine->enableCueRuntime();
    ReadyHook hook;
    hook.install(*engine);
    const int result = runHeldPass(*engine, hook, linked);
    engine->outputReady = nullptr;
    engine->command(QStringLiteral("stop"), {});
    return result;
}

int pendingOutput(const CueOutputsMedia::Files& media)
{
    const std::unique_ptr<Engine> engine = silentEngine();
    engine->addMedia({ media.movie });
    const QJsonObject output { { "id", "pending" }, { "kind", "NDI" }, { "target", "Lumorin pending video regression" },
                               { "width", 320 }, { "height", 180 }, { "fps", "25" }, { "embeddedAudio", true } };
    engine->project.insert(QStringLiteral("outputs"), QJsonArray { output });
    editCue(*engine, { { "outputId", "pending" }, { "preWaitMs", 500 } });
    engine->enableCueRuntime();

    // The canvas is never shown: it only stands where the window's preview would.
    const auto canvas = std::make_unique<VideoCanvas>();
    const auto outputs = std::make_unique<RuntimeOutputs>();
    Engine& show = *engine;
    const QMetaObject::Connection updates = QObject::connect(&show, &Engine::changed, canvas.get(), [&] {
        outputs->update(show, QStringLiteral("pending"), canvas.get());
    });
    if (!show.command(QStringLiteral("play"), {})) {
        QObject::disconnect(updates);
        return 365;
    }
    // Absence is watched for a fixed time, well inside the pre-wait.
    stay(200);
    const QJsonArray routes = outputs->statistics(true);
    QObject::disconnect(updates);
    show.command(QStringLiteral("stop"), {});
    if (routes.size() != 1 || routes.first().toObject().value(QStringLiteral("frames")).toInteger() != 0)
        return 366;
    return 0;
}

}
