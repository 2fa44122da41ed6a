#include "runtime/runtimeoutputs.h"

#include "video/displayidentity.h"

#include <QScreen>
#include <QWindow>

// Route creation, the delivery of read-back images, monitor windows and the start-up warm frame.

namespace {

// An unset switch means on; a set one is on only for the integer 1.
bool switchedOn(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return true;
    bool numeric = false;
    return qEnvironmentVariableIntValue(name, &numeric) == 1 && numeric;
}

void showOnScreen(VideoCanvas& canvas, QScreen* screen)
{
    canvas.winId();
    QWindow* window = canvas.windowHandle();
    if (window && window->screen() != screen)
        window->setScreen(screen);
    if (canvas.geometry() != screen->geometry())
        canvas.setGeometry(screen->geometry());
    if (!canvas.isVisible() || !canvas.isFullScreen())
        canvas.showFullScreen();
}

}

RuntimeOutputs::Route::~Route()
{
    if (canvas)
        canvas->onOutput = nullptr;
}

bool RuntimeOutputs::Route::isMonitor() const
{
    return config.value(QLatin1StringView("kind")).toString() == QLatin1StringView("Monitor");
}

GpuOutputToken RuntimeOutputs::Route::token(qint64 mediaTimeUs) const
{
    return GpuOutputToken { mediaTimeUs, generation, playbackGeneration, seekCount };
}

void RuntimeOutputs::Route::deliver(const QImage& image, const GpuOutputToken& delivered, qint64 latencyUs)
{
    // An image requested before a seek, restart or change of picture must not reach the sender.
    if (delivered.generation != generation || delivered.playbackGeneration != playbackGeneration
        || delivered.seekCount != seekCount) {
        ++staleImages;
        return;
    }
    deliveredGeneration = delivered.generation;
    if (!preparing)
        sender.submit(image, 1.0, delivered.mediaTimeUs, latencyUs);
}

std::unique_ptr<RuntimeOutputs::Route> RuntimeOutputs::createRoute(const QJsonObject& record,
                                                                   VideoCanvas* previewCanvas) const
{
    auto route = std::make_unique<Route>();
    if (record.value(QLatin1StringView("kind")) == QJsonValue(QStringLiteral("Monitor"))) {
        route->canvas = std::make_unique<VideoCanvas>(nullptr, Qt::Window | Qt::FramelessWindowHint, false,
                                                      switchedOn("LUMORIN_THREADED_MONITOR"), false);
        route->canvas->setAttribute(Qt::WA_ShowWithoutActivating);
        if (QScreen* screen = resolveMonitor(record.value(QLatin1StringView("monitorId")).toString()))
            showOnScreen(*route->canvas, screen);
    } else {
        QWidget* parent = nullptr;
        if (previewCanvas && !previewCanvas->isControllerPreview())
            parent = previewCanvas->parentWidget() ? previewCanvas->parentWidget() : previewCanvas;
        route->canvas = std::make_unique<VideoCanvas>(parent, Qt::WindowFlags(), false, false,
                                                      switchedOn("LUMORIN_OWNED_OUTPUT_RHI"));
        route->canvas->setAttribute(Qt::WA_ShowWithoutActivating);
        route->canvas->setAttribute(Qt::WA_DontShowOnScreen);
        route->canvas->resize(320, 180);
        route->canvas->move(-10000, -10000);
        route->canvas->show();
    }
    Route* target = route.get();
    route->canvas->onOutput = [target](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
        target->deliver(image, token, latencyUs);
    };
    return route;
}

void placeMonitorWindow(VideoCanvas& canvas, const QString& monitorId)
{
    if (QScreen* screen = resolveMonitor(monitorId))
        showOnScreen(canvas, screen);
    else
        canvas.hide();
}

// A visible monitor window that has shown nothing yet renders the coming picture once,
// invisibly, so its first real frame does not pay for the renderer's start-up.
void RuntimeOutputs::warmMonitors(const QSet<QString>& seen, VideoCanvas* previewCanvas)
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
    if (previewCanvas)
        previewCanvas->prepareControllerScene(warm, source->layout);
    for (const auto& [outputId, route] : routes) {
        if (!seen.contains(outputId) || !route->isMonitor() || !route->canvas->isVisible() || route->frame.isValid()
            || route->startupWarmRequests != 0)
            continue;
        route->warmFrame = warm;
        route->startupWarmRequests += 1;
        route->canvas->fadeLevel = 0.0;
        route->canvas->acceptFrame(warm);
    }
}
