#include "runtime/runtimeoutputs.h"

#include "engine/engine.h"

// Route creation, the delivery of composed images, monitor windows and the start-up warm frame.

namespace {

// An unset switch means on; a set one is on only for the integer 1.
bool switchedOn(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return true;
    bool numeric = false;
    return qEnvironmentVariableIntValue(name, &numeric) == 1 && numeric;
}

}

RuntimeOutputs::Route::~Route()
{
    if (compositor)
        compositor->onOutput = nullptr;
}

bool RuntimeOutputs::Route::isMonitor() const
{
    return config.value(QLatin1StringView("kind")).toString() == QLatin1StringView("Monitor");
}

bool RuntimeOutputs::Route::isVisible() const
{
    return window && window->isVisible();
}

GpuOutputToken RuntimeOutputs::Route::token(qint64 mediaTimeUs) const
{
    return GpuOutputToken { mediaTimeUs, generation, playbackGeneration, seekCount };
}

void RuntimeOutputs::Route::deliver(const QImage& image, const GpuOutputToken& delivered, qint64 latencyUs)
{
    // An image requested before a seek, restart or change of picture must not reach the sender.
    const bool transportMoved = engine
        && (engine->playbackGeneration != delivered.playbackGeneration || engine->seekCount != delivered.seekCount);
    if (delivered.generation != generation || delivered.playbackGeneration != playbackGeneration
        || delivered.seekCount != seekCount || transportMoved) {
        ++staleImages;
        return;
    }
    deliveredGeneration = delivered.generation;
    if (!preparing)
        sender.submit(image, 1.0, delivered.mediaTimeUs, latencyUs);
}

std::unique_ptr<RuntimeOutputs::Route> RuntimeOutputs::createRoute(const QJsonObject& record)
{
    auto route = std::make_unique<Route>();
    if (record.value(QLatin1StringView("kind")) == QJsonValue(QStringLiteral("Monitor"))) {
        route->compositor = createVideoCompositor(switchedOn("LUMORIN_THREADED_MONITOR") ? VideoRole::Monitor
                                                                                         : VideoRole::Plain);
        route->window = monitorWindows().create(route->compositor);
        route->window->place(record.value(QLatin1StringView("monitorId")).toString());
    } else {
        route->compositor = createVideoCompositor(switchedOn("LUMORIN_OWNED_OUTPUT_RHI") ? VideoRole::Output
                                                                                         : VideoRole::Plain);
    }
    Route* target = route.get();
    route->compositor->onOutput = [target](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
        target->deliver(image, token, latencyUs);
    };
    return route;
}

// A visible monitor window that has shown nothing yet renders the coming picture once,
// invisibly, so its first real frame does not pay for the renderer's start-up.
void RuntimeOutputs::warmMonitors(const QSet<QString>& seen, OutputPreview* preview)
{
    const Route* source = nullptr;
    for (const auto& [outputId, route] : routes) {
        if (seen.contains(outputId) && route->preparing && route->frame.isValid()) {
            source = route.get();
            break;
        }
    }
    if (!source)
        return;
    const QVideoFrame warm = source->frame;
    if (preview)
        preview->prepareControllerScene(warm, source->layout);
    for (const auto& [outputId, route] : routes) {
        if (!seen.contains(outputId) || !route->isMonitor() || !route->isVisible() || route->frame.isValid()
            || route->startupWarmRequests != 0)
            continue;
        route->warmFrame = warm;
        route->startupWarmRequests += 1;
        route->compositor->fadeLevel = 0.0;
        route->compositor->acceptFrame(warm);
    }
}
