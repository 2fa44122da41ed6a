/*
 * Reconciles the live routes with a list of cue output frames. Both update overloads take the
 * route lock and share one pass, which finds or makes the route for each frame's output, applies
 * the frame, then drops every route the list did not name. A route therefore lasts only while
 * frames keep asking for it, and an empty list clears them all.
 */
#include "runtime/runtimeoutputs.h"

#include "app/playbackdiagnostics.h"
#include "engine/engine.h"

#include <QMutexLocker>

namespace {

// Gives an empty object when no record matches; with duplicate ids the first one wins.
QJsonObject outputRecord(const QJsonObject& project, const QString& outputId)
{
    for (const QJsonValue& item : project.value(QLatin1StringView("outputs")).toArray()) {
        const QJsonObject record = item.toObject();
        if (record.value(QLatin1StringView("id")).toString() == outputId)
            return record;
    }
    return {};
}

}

RuntimeOutputs::~RuntimeOutputs()
{
    {
        // Audio routes hold bare sender pointers, so they must be gone before the routes are
        // destroyed below.
        QMutexLocker audioLock(&audioMutex);
        audioRoutes.clear();
    }
    onFrame = nullptr;
    while (!routes.empty())
        routes.erase(routes.begin());
}

bool RuntimeOutputs::update(Engine& engine, const QString& previewOutputId, OutputPreview* preview)
{
    PlaybackDiagnostics::Scope timing(QStringLiteral("output.routes"), {}, 20000);
    QMutexLocker lock(&mutex);
    return apply(engine, engine.outputFrames(), previewOutputId, preview);
}

bool RuntimeOutputs::update(Engine& engine, const QList<CueOutputFrame>& frames, const QString& previewOutputId,
                            OutputPreview* preview)
{
    PlaybackDiagnostics::Scope timing(QStringLiteral("output.routes"), {}, 20000);
    QMutexLocker lock(&mutex);
    return apply(engine, frames, previewOutputId, preview);
}

bool RuntimeOutputs::apply(Engine& engine, const QList<CueOutputFrame>& frames, const QString& previewOutputId,
                           OutputPreview* preview)
{
    Pass pass { engine, previewOutputId, preview, engine.runningInstances() };
    QSet<QString> seen;
    for (const CueOutputFrame& frame : frames) {
        const QString outputId = frame.cue.value(QLatin1StringView("outputId")).toString();
        if (outputId.isEmpty())
            continue;
        const QJsonObject record = outputRecord(engine.project, outputId);
        if (record.isEmpty())
            continue;
        // Frames skipped above leave no mark here, so an output deleted from the project loses its
        // route at the end of this pass.
        seen.insert(outputId);
        auto found = routes.find(outputId);
        // A changed kind replaces the route instead of reconfiguring it; an empty config offers
        // nothing to compare, so that route stays.
        if (found != routes.end() && !found->second->config.isEmpty()
            && found->second->config.value(QLatin1StringView("kind")) != record.value(QLatin1StringView("kind"))) {
            dropRoute(outputId);
            // The erase invalidated the iterator; end() also makes the next step build the
            // replacement.
            found = routes.end();
        }
        if (found == routes.end())
            found = routes.emplace(outputId, createRoute(record)).first;
        applyFrame(pass, outputId, record, *found->second, frame);
    }
    warmMonitors(seen, preview);
    if (!pass.previewServed && preview)
        preview->setOutputPreviewEnabled(false);
    removeUnseen(seen);
    return pass.embeddedAudio;
}

// Needs `mutex` held by the caller.
void RuntimeOutputs::dropRoute(const QString& outputId)
{
    QMutexLocker audioLock(&audioMutex);
    audioRoutes.remove(outputId);
    routes.erase(outputId);
}

void RuntimeOutputs::removeUnseen(const QSet<QString>& seen)
{
    {
        // Released before the routes are torn down, so decoded audio does not wait for that.
        QMutexLocker audioLock(&audioMutex);
        for (auto it = audioRoutes.begin(); it != audioRoutes.end();)
            it = seen.contains(it.key()) ? std::next(it) : audioRoutes.erase(it);
    }
    for (auto it = routes.begin(); it != routes.end();)
        it = seen.contains(it->first) ? std::next(it) : routes.erase(it);
}
