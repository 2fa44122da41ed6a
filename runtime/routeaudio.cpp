#include "runtime/runtimeoutputs.h"

#include <QMutexLocker>
#include <QScreen>
#include <QWindow>

// The read side of the routes: decoded run audio to the senders that carry the run, and one
// statistics record per route.

void RuntimeOutputs::audio(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    // Only the audio-route lock: decoded audio must never wait for a running update.
    QMutexLocker audioLock(&audioMutex);
    const QString instanceId = sourceId.section(QLatin1Char(':'), 0, 0);
    for (const AudioRoute& route : std::as_const(audioRoutes)) {
        if (route.instanceIds.contains(instanceId))
            route.sender->submitAudio(sourceId, buffer, startMs);
    }
}

QJsonArray RuntimeOutputs::statistics(bool detailed)
{
    QMutexLocker lock(&mutex);
    QJsonArray result;
    for (const auto& [outputId, route] : routes) {
        const VideoCompositor& compositor = *route->compositor;
        QJsonObject record = route->sender.statistics(detailed);
        record.insert(QStringLiteral("outputId"), outputId);
        record.insert(QStringLiteral("config"), route->config);
        record.insert(QStringLiteral("startupWarmRequests"), route->startupWarmRequests);
        record.insert(QStringLiteral("startupWarmCompletions"), route->startupWarmCompletions);
        record.insert(QStringLiteral("monitorAcceptedFrames"), qint64(compositor.acceptedFrames));
        record.insert(QStringLiteral("staleImages"), qint64(route->staleImages));
        // Decoded pictures the route never composed: replaced by newer ones while composing fell
        // behind, or of the old position after a seek.
        record.insert(QStringLiteral("replacedFrames"), qint64(route->passDrops.replaced));
        record.insert(QStringLiteral("oldPositionFrames"), qint64(route->passDrops.oldPosition));
        record.insert(QStringLiteral("monitorVisible"), route->isMonitor() && route->isVisible());
        if (route->config.value(QLatin1StringView("kind")) == QJsonValue(QStringLiteral("Monitor"))) {
            const QWindow* window = route->window ? route->window->windowHandle() : nullptr;
            record.insert(QStringLiteral("monitorSwapInterval"),
                          window ? window->requestedFormat().swapInterval() : -1);
            record.insert(QStringLiteral("monitorScreen"),
                          window && window->screen() ? window->screen()->name() : QString());
            record.insert(QStringLiteral("frames"), qint64(compositor.acceptedFrames));
        }
        if (detailed) {
            // The same keys on both paths: the GPU renderer's transition cache, or the CPU
            // composer's kept crossfade picture.
            const QJsonObject renderer = compositor.outputStatistics();
            const QJsonObject native = renderer.value(QLatin1StringView("native")).toObject();
            record.insert(QStringLiteral("transitionCacheHits"),
                          native.value(QLatin1StringView("transitionCacheHits")).toInteger());
            record.insert(QStringLiteral("transitionCacheMisses"),
                          native.value(QLatin1StringView("transitionCacheMisses")).toInteger());
            record.insert(QStringLiteral("renderer"), renderer);
        }
        result.append(record);
    }
    return result;
}
