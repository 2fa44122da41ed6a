/*
 * Shows the scene in a QQuickView inside a window container and follows each frame from the GUI
 * thread to the swap. `setFrames` pushes a frame into the scene and records it as bound; the
 * render-thread handlers copy bound to synced at the scene sync, and synced to presented at the
 * swap. The two sides meet in the mutex-guarded State, where `framePrepared` compares the serials
 * at both ends. `rebind` pushes the held frames again when a scene graph is made, and a scene
 * graph error disables the surface for good.
 */
#include "video/gpu/gpumonitorsurface.h"

#include "video/gpu/sharedoutputtexture.h"

#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QVBoxLayout>
#include <QVideoSink>

#include <cmath>

// Counts distinct source frames by their start time. The interval from the first to the second is
// kept apart as startup: new frames at 0, 500, 540 and 620 ms give a first of 0, a second of 500
// and a largest gap of 80 ms.
void GpuMonitorSurface::State::notePresented(qint64 nowMs, qint64 ptsUs)
{
    if (ptsUs < 0) {
        ++presentedUnknownPts;
        return;
    }
    if (presentedSourceFrames == 0) {
        firstPresentMs = nowMs;
    } else if (ptsUs == lastPresentedPts) {
        // `lastPresentMs` stays as it was, so the gap to the next new frame covers the whole time
        // this one was held.
        return; // the same source frame shown again
    } else if (presentedSourceFrames == 1) {
        secondPresentMs = nowMs;
    } else {
        presentedSourceGapMaxMs = std::max(presentedSourceGapMaxMs, nowMs - lastPresentMs);
    }
    lastPresentedPts = ptsUs;
    ++presentedSourceFrames;
    lastPresentMs = nowMs;
}

QJsonObject GpuMonitorSurface::State::timing() const
{
    // The rate needs at least one interval after the second frame. Four frames at 0, 500, 540 and
    // 620 ms leave two intervals in 120 ms, about 16.7 fps.
    const bool timed = presentedSourceFrames > 2;
    const qint64 observed = timed ? lastPresentMs - secondPresentMs : 0;
    const double fps = timed && observed > 0 ? double(presentedSourceFrames - 2) * 1000.0 / double(observed) : 0.0;
    return {
        { QStringLiteral("presentationTimingAvailable"), timed },
        { QStringLiteral("presentedSourceFrames"), presentedSourceFrames },
        { QStringLiteral("presentedSourceFps"), fps },
        { QStringLiteral("presentedSourceGapMaxMs"), presentedSourceGapMaxMs },
        { QStringLiteral("presentedObservationMs"), observed },
        { QStringLiteral("presentedStartupAdvanceMs"), secondPresentMs < 0 ? -1 : secondPresentMs - firstPresentMs },
        { QStringLiteral("presentedUnknownPts"), presentedUnknownPts },
    };
}

GpuMonitorSurface::GpuMonitorSurface(QWidget* parent)
    : QWidget(parent)
{
    state->clock.start();
    registerGpuOutputTypes();
    view = new QQuickView;
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(Qt::black);
    // The handlers are connected before the source is loaded and the view is put into its
    // container, so they see the first frame too.
    connectRenderThread();
    connect(view, &QQuickWindow::sceneGraphError, this,
            [this](QQuickWindow::SceneGraphError, const QString& message) { sceneGraphFailed(message); });
    // The signal can come from the render thread, while `rebind` touches scene items and must run
    // on the GUI thread.
    connect(view, &QQuickWindow::sceneGraphInitialized, this, &GpuMonitorSurface::rebind, Qt::QueuedConnection);
    view->setSource(GpuScene::source());
    container = QWidget::createWindowContainer(view, this);
    container->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    setFocusPolicy(Qt::NoFocus);
}

GpuMonitorSurface::~GpuMonitorSurface()
{
    disabled = true;
    failed = nullptr;
    // Cuts the widget off before the view is torn down. The render-thread handlers have the view
    // as their context, so they stay connected until it goes.
    disconnect(view, nullptr, this, nullptr);
    delete container; // and with it the view, its render-thread reactions and their State references
    container = nullptr;
    view = nullptr;
}

// The reactions on the render thread hold their own State reference and never touch the widget.
void GpuMonitorSurface::connectRenderThread()
{
    const std::shared_ptr<State> shared = state;
    QQuickView* window = view;
    // With a threaded render loop the GUI thread is blocked during the sync, so the window's size
    // can be read here. For the same reason GUI code must not hold the mutex while it waits for
    // the render thread.
    connect(view, &QQuickWindow::beforeSynchronizing, view, [shared, window] {
        const QMutexLocker lock(&shared->mutex);
        shared->syncedFrame = shared->boundFrame;
        shared->syncedFrameSerial = shared->boundFrameSerial;
        shared->syncedLogicalSize = window->size();
        shared->syncedDevicePixelRatio = window->devicePixelRatio();
    }, Qt::DirectConnection);
    connect(view, &QQuickWindow::beforeRendering, view, [shared, window] {
        const QMutexLocker lock(&shared->mutex);
        ++shared->renderFrames;
        shared->monitorThreaded = !QThread::isMainThread();
        // Gathered once per scene graph; the invalidation below empties it again.
        if (shared->rendererInfo.isEmpty() && window->rendererInterface())
            shared->rendererInfo = GpuScene::rendererInfo(window);
    }, Qt::DirectConnection);
    // Takes the synced frame, not the bound one: the GUI thread may have bound frame 8 while frame
    // 7 was still being drawn.
    connect(view, &QQuickWindow::frameSwapped, view, [shared] {
        const QMutexLocker lock(&shared->mutex);
        shared->presentedFrame = shared->syncedFrame;
        shared->presentedFrameSerial = shared->syncedFrameSerial;
        shared->presentedLogicalSize = shared->syncedLogicalSize;
        shared->presentedDevicePixelRatio = shared->syncedDevicePixelRatio;
        if (shared->presentedFrame.isValid())
            shared->notePresented(shared->clock.elapsed(), shared->presentedFrame.startTime());
    }, Qt::DirectConnection);
    // A bound serial of 0 and a cleared `guiRebound` keep `framePrepared` false until a new scene
    // graph has been bound and has presented.
    connect(view, &QQuickWindow::sceneGraphInvalidated, view, [shared] {
        const QMutexLocker lock(&shared->mutex);
        shared->syncedFrame = QVideoFrame();
        shared->presentedFrame = QVideoFrame();
        shared->guiRebound = false;
        shared->boundFrameSerial = 0;
        shared->syncedFrameSerial = 0;
        shared->presentedFrameSerial = 0;
        shared->rendererInfo = QJsonObject();
    }, Qt::DirectConnection);
}

// Once and for good: a lost or uncreatable context is not retried on every frame.
void GpuMonitorSurface::sceneGraphFailed(const QString& message)
{
    if (disabled)
        return;
    // Set before the views are hidden and `failed` is called, so that code running from there
    // already finds the surface not ready.
    disabled = true;
    container->hide();
    view->hide();
    qWarning().noquote() << "Monitor scene graph failed:" << message;
    if (failed)
        failed();
}

// Covers the loaded scene only. The scene graph may not exist yet, which is why `rebind` and
// `framePrepared` ask for it separately.
bool GpuMonitorSurface::viewReady() const
{
    return !disabled && view && view->status() == QQuickView::Ready && view->rootObject();
}

bool GpuMonitorSurface::ready() const
{
    return viewReady();
}

void GpuMonitorSurface::rebind()
{
    if (disabled || !viewReady() || !view->isSceneGraphInitialized())
        return;
    QQuickItem* root = view->rootObject();
    // The sinks are emptied first so that a held frame counts as a change when `setFrames` pushes
    // it again, which moves the serial on from the 0 left by an invalidation.
    GpuScene::push(GpuScene::sink(root, "videoSink"), QVideoFrame());
    GpuScene::push(GpuScene::sink(root, "previousVideoSink"), QVideoFrame());
    setFrames(currentFrame, previousFrame, progress, previousLevel);
    // Locked only after `setFrames` has returned: it takes the same mutex, which is not recursive.
    const QMutexLocker lock(&state->mutex);
    state->guiRebound = true;
}

void GpuMonitorSurface::setFrames(const QVideoFrame& current, const QVideoFrame& previous, double newProgress,
                                  double newPreviousLevel)
{
    // Kept even while the view is not ready, so that `rebind` can push them later.
    currentFrame = current;
    previousFrame = previous;
    progress = newProgress;
    previousLevel = newPreviousLevel;
    if (!viewReady())
        return;
    QQuickItem* root = view->rootObject();
    // An empty frame leaves the source size and the input record of the last valid one in place.
    if (current.isValid()) {
        inputFrame = QJsonObject {
            { QStringLiteral("width"), current.width() },
            { QStringLiteral("height"), current.height() },
            { QStringLiteral("nativeHandle"), current.handleType() != QVideoFrame::NoHandle },
            { QStringLiteral("format"), QVideoFrameFormat::pixelFormatToString(current.pixelFormat()) },
        };
        const QSize shown = GpuScene::shownSize(current);
        root->setProperty("sourceWidth", std::max(1, shown.width()));
        root->setProperty("sourceHeight", std::max(1, shown.height()));
    }
    const bool changed = GpuScene::push(GpuScene::sink(root, "videoSink"), current);
    GpuScene::push(GpuScene::sink(root, "previousVideoSink"), previous);
    {
        const QMutexLocker lock(&state->mutex);
        state->boundFrame = current;
        // Only a changed frame moves the serial. A call that merely brings a new blend progress
        // leaves an already presented frame prepared.
        if (changed)
            ++state->boundFrameSerial;
    }
    root->setProperty("blendEnabled", previous.isValid());
    root->setProperty("blendProgress", GpuScene::unitLevel(newProgress));
    root->setProperty("previousLevel", GpuScene::unitLevel(newPreviousLevel));
}

// Keeps nothing when the view is not ready, unlike `setFrames`; the caller passes the composition
// again with its next `show`.
void GpuMonitorSurface::setComposition(const QJsonObject& record, QSize effectReferenceSize, double fadeLevel)
{
    if (!viewReady())
        return;
    QQuickItem* root = view->rootObject();
    composition.apply(root, record);
    root->setProperty("pixelRatio", view->devicePixelRatio());
    // An unset size of -1 x -1 reaches the scene as 0 x 0.
    root->setProperty("effectReferenceWidth", std::max(0, effectReferenceSize.width()));
    root->setProperty("effectReferenceHeight", std::max(0, effectReferenceSize.height()));
    root->setProperty("fadeLevel", GpuScene::fadeLevel(fadeLevel));
    // A monitor never shows transparency.
    root->setProperty("alphaSupported", false);
}

// True once this very frame has been swapped on the current scene graph, at the size and pixel
// ratio the window has now. Any newer bound frame makes it false until that one is presented.
bool GpuMonitorSurface::framePrepared(const QVideoFrame& frame) const
{
    if (!viewReady() || !view->isExposed() || !view->isSceneGraphInitialized() || !frame.isValid())
        return false;
    const QMutexLocker lock(&state->mutex);
    if (!state->guiRebound || state->boundFrameSerial == 0 || state->boundFrameSerial != state->presentedFrameSerial
        || state->presentedFrame != frame)
        return false;
    // After a resize the picture on screen still has the old size, so the frame counts as prepared
    // only after another swap.
    if (state->presentedLogicalSize != container->size() || state->presentedLogicalSize != view->size())
        return false;
    const double a = state->presentedDevicePixelRatio;
    const double b = view->devicePixelRatio();
    // A relative comparison that allows for rounding: 1.5 against 1.5 passes, 1.5 against 1.25
    // does not.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

QJsonObject GpuMonitorSurface::statistics() const
{
    // Held to the end, so the values belong to one moment. `timing` and `ready` take no lock
    // themselves and can be called under it.
    const QMutexLocker lock(&state->mutex);
    const State& s = *state;
    QJsonObject statistics = s.rendererInfo;
    const QJsonObject timing = s.timing();
    for (auto it = timing.begin(); it != timing.end(); ++it)
        statistics.insert(it.key(), it.value());
    statistics.insert(QStringLiteral("exposed"), view && view->isExposed());
    statistics.insert(QStringLiteral("visible"), view && view->isVisible());
    statistics.insert(QStringLiteral("presentationTimingScope"),
                      QStringLiteral("Distinct current-source codes captured at scene sync and observed at "
                                     "frameSwapped, not physical HDMI capture. First preroll interval excluded "
                                     "from steady rate/gap; later holds/pauses included."));
    statistics.insert(QStringLiteral("guiRebound"), s.guiRebound);
    statistics.insert(QStringLiteral("boundFrameSerial"), s.boundFrameSerial);
    statistics.insert(QStringLiteral("presentedFrameSerial"), s.presentedFrameSerial);
    statistics.insert(QStringLiteral("presentedLogicalWidth"), s.presentedLogicalSize.width());
    statistics.insert(QStringLiteral("presentedLogicalHeight"), s.presentedLogicalSize.height());
    statistics.insert(QStringLiteral("presentedDevicePixelRatio"), s.presentedDevicePixelRatio);
    statistics.insert(QStringLiteral("monitorThreaded"), s.monitorThreaded);
    statistics.insert(QStringLiteral("renderFrames"), s.renderFrames);
    statistics.insert(QStringLiteral("ready"), ready());
    statistics.insert(QStringLiteral("sceneGraphReady"), view && view->isSceneGraphInitialized());
    statistics.insert(QStringLiteral("backend"), QStringLiteral("Native Qt Quick monitor window"));
    statistics.insert(QStringLiteral("inputFrame"), inputFrame);
    statistics.insert(QStringLiteral("logicalWidth"), view ? view->width() : 0);
    statistics.insert(QStringLiteral("logicalHeight"), view ? view->height() : 0);
    statistics.insert(QStringLiteral("devicePixelRatio"), view ? view->devicePixelRatio() : 0.0);
    statistics.insert(QStringLiteral("swapInterval"), view ? view->format().swapInterval() : -1);
    return statistics;
}

// The grab makes the GUI thread wait for the picture, so it must not be called with the State
// mutex held.
QImage GpuMonitorSurface::grabOutput()
{
    return view ? view->grabWindow() : QImage();
}
