#pragma once

#include "output/externalvideo.h"
#include "runtime/cueoutputframe.h"
#include "video/gpuoutputtoken.h"
#include "video/monitorwindow.h"
#include "video/outputpreview.h"
#include "video/videocompositor.h"

#include <QAudioBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVideoFrame>

#include <functional>
#include <map>
#include <memory>

class Engine;

// Carries the cue runtime's output frames to the live outputs: one route per configured output
// that shows something, each with a compositor of its own, shown in a full-screen monitor window
// (made by monitorWindows()) or composing off screen for an external sender. No widget is made
// here: sender routes compose without any. Held by value by its owner, which calls `update` on the GUI thread after
// every `Engine::framesChanged`, installs `audio` as the consumer of the engine's audio relay and
// reads the routes under `mutex` for its output-ready check.
//
// Locks: `mutex` guards the routes and every field of them; `audioMutex` guards `audioRoutes`
// only, so decoded audio never waits for a whole update. Order: `mutex`, then `audioMutex`, then
// a sender's own lock.
class RuntimeOutputs
{
public:
    struct Route
    {
        std::shared_ptr<VideoCompositor> compositor;
        // Monitor routes only: the window that shows the compositor.
        std::unique_ptr<MonitorWindow> window;
        ExternalVideo sender;
        QJsonObject config;
        QJsonObject layout;
        quint64 generation = 0;
        quint64 playbackGeneration = 0;
        quint64 seekCount = 0;
        quint64 deliveredGeneration = 0;
        // The engine whose transport the route follows: an image requested before its latest
        // seek, stop or restart is stale even before the next update reaches the route.
        QPointer<Engine> engine;
        bool embeddedAudio = false;
        bool ready = false;
        bool preparing = false;
        QVideoFrame frame;
        QVideoFrame warmFrame;
        qint64 startupWarmRequests = 0;
        qint64 startupWarmCompletions = 0;
        QString frameId;
        QSet<QString> instanceIds;
        qint64 lastFrameIndex = -1;
        // Read-back images dropped because their token no longer matched (shown in statistics).
        quint64 staleImages = 0;
        // The cue runtime's count of pictures for this output that never reached it.
        CueOutputFrame::Drops passDrops;

        Route() = default;
        // The window and the compositor go last; the compositor must not hand a late image to the
        // sender that went before it.
        ~Route();
        Route(const Route&) = delete;
        Route& operator=(const Route&) = delete;

        bool isMonitor() const;
        // A monitor route's window is on its screen.
        bool isVisible() const;
        // The token that the route's requests carry now; images must come back with it.
        GpuOutputToken token(qint64 mediaTimeUs) const;
        // The compositor's delivered-image callback: GUI thread, no lock (it may run inside `update`).
        void deliver(const QImage& image, const GpuOutputToken& delivered, qint64 latencyUs);
    };

    struct AudioRoute
    {
        ExternalVideo* sender = nullptr;
        QSet<QString> instanceIds;
    };

    RuntimeOutputs() = default;
    ~RuntimeOutputs();
    RuntimeOutputs(const RuntimeOutputs&) = delete;
    RuntimeOutputs& operator=(const RuntimeOutputs&) = delete;

    // True when a sender route handled in this call carries embedded audio. GUI thread.
    bool update(Engine& engine, const QString& previewOutputId, OutputPreview* preview);
    // The same for a given frame list instead of the engine's own output frames (the engine
    // still gives the project, the cues, the transport and the running instances).
    bool update(Engine& engine, const QList<CueOutputFrame>& frames, const QString& previewOutputId,
                OutputPreview* preview);
    // One decoded buffer of a run, to every sender that carries that run. Any thread.
    void audio(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    // One record per route, in output-id order. Any thread.
    QJsonArray statistics(bool detailed);

    QBasicMutex mutex;
    QBasicMutex audioMutex;
    std::map<QString, std::unique_ptr<Route>> routes;
    QMap<QString, AudioRoute> audioRoutes;
    std::function<void(const QString& outputId, const QVideoFrame& frame, qint64 mediaTimeUs)> onFrame;

    // Sender routes: NDI, DeckLink and UltraStudio outputs.
    static bool isSenderKind(const QString& kind);

private:
    // What one call of `update` needs across its frames.
    struct Pass
    {
        Engine& engine;
        const QString& previewOutputId;
        OutputPreview* preview;
        QJsonArray instances;
        bool embeddedAudio = false;
        bool previewServed = false;
    };

    // The body of `update`, with `mutex` held.
    bool apply(Engine& engine, const QList<CueOutputFrame>& frames, const QString& previewOutputId,
               OutputPreview* preview);
    static std::unique_ptr<Route> createRoute(const QJsonObject& record);
    void applyFrame(Pass& pass, const QString& outputId, const QJsonObject& record, Route& route,
                    const CueOutputFrame& frame);
    void applyChannels(Pass& pass, const QString& outputId, Route& route, const CueOutputFrame& frame,
                       QJsonObject& configuration) const;
    void applyPicture(Pass& pass, const QString& outputId, Route& route, const CueOutputFrame& frame, bool sender);
    void applySender(Pass& pass, Route& route, const CueOutputFrame& frame) const;
    void dropRoute(const QString& outputId);
    void warmMonitors(const QSet<QString>& seen, OutputPreview* preview);
    void removeUnseen(const QSet<QString>& seen);
};
