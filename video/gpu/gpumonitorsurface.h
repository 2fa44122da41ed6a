#pragma once

#include "video/gpu/gpuscene.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <memory>

class QQuickView;

// The composition scene in a window of its own inside a monitor canvas: the scene graph renders
// and presents on its own render thread, independent of the GUI thread. It answers whether a
// frame has been presented at the window's current size and ratio (the preroll hold asks) and
// measures the cadence of presented source frames. A scene-graph error disables it for good.
// Public operations on the GUI thread; the render-thread reactions touch only the State.
class GpuMonitorSurface : public QWidget
{
public:
    // What the render thread shares with the GUI thread; every field behind `mutex`, the only
    // lock, under which no other lock is taken.
    struct State
    {
        QMutex mutex;
        QJsonObject rendererInfo;
        qint64 renderFrames = 0;
        bool monitorThreaded = false;
        QElapsedTimer clock;
        QVideoFrame boundFrame;
        QVideoFrame syncedFrame;
        QVideoFrame presentedFrame;
        qint64 boundFrameSerial = 0;
        qint64 syncedFrameSerial = 0;
        qint64 presentedFrameSerial = 0;
        QSize syncedLogicalSize{-1, -1};
        QSize presentedLogicalSize{-1, -1};
        double syncedDevicePixelRatio = 0.0;
        double presentedDevicePixelRatio = 0.0;
        bool guiRebound = false;
        qint64 presentedSourceFrames = 0;
        qint64 presentedUnknownPts = 0;
        qint64 lastPresentedPts = -1;
        qint64 firstPresentMs = -1;
        qint64 secondPresentMs = -1;
        qint64 lastPresentMs = -1;
        qint64 presentedSourceGapMaxMs = 0;

        // The presentation timing of one swap showing a frame with this start time; mutex held.
        void notePresented(qint64 nowMs, qint64 ptsUs);
        // The cadence of distinct presented source frames, the first interval (the preroll)
        // left out of rate and gaps; mutex held.
        QJsonObject timing() const;
    };

    explicit GpuMonitorSurface(QWidget* parent = nullptr);
    ~GpuMonitorSurface() override;

    bool ready() const;
    void setComposition(const QJsonObject& composition, QSize effectReferenceSize, double fadeLevel);
    void setFrames(const QVideoFrame& current, const QVideoFrame& previous, double progress, double previousLevel);
    bool framePrepared(const QVideoFrame& frame) const;
    QJsonObject statistics() const;
    QImage grabOutput();

    std::function<void()> failed;

private:
    void connectRenderThread();
    void sceneGraphFailed(const QString& message);
    void rebind();
    bool viewReady() const;

    const std::shared_ptr<State> state = std::make_shared<State>();
    QQuickView* view = nullptr;
    QWidget* container = nullptr;
    GpuSceneComposition composition;
    QJsonObject inputFrame;
    QVideoFrame currentFrame;
    QVideoFrame previousFrame;
    double progress = 1.0;
    double previousLevel = 1.0;
    bool disabled = false;
};
