/*
 * Shows a compositor's picture in a widget, through a GPU back end while one is ready and with
 * QPainter otherwise. A frame set into the sink passes through `input` to the compositor, whose
 * change callback schedules a repaint and hands the picture to the back end. Both display paths
 * end in countPaint(), which ignores repeats of the picture it counted last. The compositor holds
 * callbacks into the canvas, so the constructor sets them and the destructor clears them.
 */
#include "video/videocanvas.h"

#include "video/gpu/gpucanvasbackend.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <QVideoSink>

VideoCanvas::VideoCanvas(VideoRole role, QWidget* parent, Qt::WindowFlags flags)
    : VideoCanvas(createVideoCompositor(role), role, parent, flags)
{
}

// The pointer is copied rather than moved, since its role is read in the same argument list and
// the order of evaluation there is unspecified. Passing the compositor's own role as the requested
// one means this constructor never sees a controller fallback.
VideoCanvas::VideoCanvas(std::shared_ptr<VideoCompositor> compositor, QWidget* parent, Qt::WindowFlags flags)
    : VideoCanvas(compositor, compositor->role(), parent, flags)
{
}

VideoCanvas::VideoCanvas(std::shared_ptr<VideoCompositor> compositor, VideoRole requested, QWidget* parent,
                         Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , shown(std::move(compositor))
    , input([this](const QVideoFrame& frame) { shown->acceptFrame(frame); })
{
    setMinimumSize(100, 80);
    // Qt no longer clears the background, so paintEvent() has to cover the whole widget itself; it
    // fills it with black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Decoded frames arrive as textures on the device that composes them.
    sink()->setRhi(shown->renderRhi());
    // A controller preview whose own renderer could not start paints on the processor: the
    // main window stays a raster surface.
    const bool controllerFellBack = requested == VideoRole::ControllerPreview && shown->role() != requested;
    if (QCoreApplication::instance()->property("gpuVideoEnabled").toBool() && !controllerFellBack)
        gpu = createGpuCanvasBackEnd(shown->role(), this);
    if (gpu) {
        // Replaces the QRhi set on the sink above whenever the back end reports another one.
        gpu->sceneRhiChanged = [this](QRhi* rhi) { sink()->setRhi(rhi); };
        // The processor paints from the next paint on.
        gpu->failed = [this] { update(); };
        gpu->textureHandedOn = [this](const std::shared_ptr<QRhiTexture>& texture, QSize size) {
            if (outputPreviewTarget && outputPreviewTarget != this)
                outputPreviewTarget->shareOutputTexture(texture, size);
        };
        shown->displayStatistics = [this] { return gpu->statistics(); };
    }
    // Both paths are triggered on each change: showOnGpu() does nothing without a ready back end,
    // and paintEvent() stops after the black fill when there is one.
    shown->onChanged = [this] {
        Q_ASSERT(QThread::currentThread() == thread());
        update();
        showOnGpu();
    };
}

VideoCanvas::~VideoCanvas()
{
    // The compositor is shared and may outlive the canvas; both callbacks capture `this` and would
    // then run on a destroyed object.
    shown->onChanged = nullptr;
    shown->displayStatistics = nullptr;
}

GpuCanvasBackEnd* VideoCanvas::gpuBackEnd() const
{
    // Readiness is asked anew on each call, so a back end that stops being ready hands the picture
    // back to the processor path.
    return gpu && gpu->ready() ? gpu.get() : nullptr;
}

void VideoCanvas::showOnGpu()
{
    if (!gpuBackEnd())
        return;
    // A widget marked as not shown on screen, or one previewing outputs, is still served while
    // hidden.
    if (!isVisible() && !testAttribute(Qt::WA_DontShowOnScreen) && !outputPreviewEnabled) {
        ++hiddenPreviewSkips;
        return;
    }
    gpu->show(*shown, rect(), pictureArea());
    if (const auto& picture = shown->heldPicture())
        countPaint({ picture->serial, picture->startTime });
}

void VideoCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    showOnGpu();
}

void VideoCanvas::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    showOnGpu();
}

QRectF VideoCanvas::pictureArea() const
{
    const QRectF whole(0, 0, width(), height());
    const QSize canvasSize = shown->canvasSize();
    // A negative side means no canvas size is set, as in a default QSize of -1 by -1. A zero side
    // is a set but empty canvas and gives an empty area at the centre.
    if (canvasSize.width() < 0 || canvasSize.height() < 0)
        return whole;
    if (canvasSize.isEmpty())
        return QRectF(whole.center(), QSizeF(0, 0));
    // A 1920x1080 canvas in an 800x600 widget is limited by the width: it becomes 800x450 and
    // starts at (0, 75), leaving 75 pixels above and below.
    const QSizeF fitted = QSizeF(canvasSize).scaled(whole.size(), Qt::KeepAspectRatio);
    return QRectF((whole.width() - fitted.width()) / 2.0, (whole.height() - fitted.height()) / 2.0,
                  fitted.width(), fitted.height());
}

void VideoCanvas::setOutputPreviewEnabled(bool enabled)
{
    if (enabled == outputPreviewEnabled)
        return;
    outputPreviewEnabled = enabled;
    if (!gpuBackEnd())
        return;
    gpu->setOutputPreviewEnabled(enabled);
    // Turned on, the next picture handed on shows; turned off, the own pictures return now.
    if (!enabled)
        showOnGpu();
}

bool VideoCanvas::presentOutput(QSize size, const QJsonObject& composition, double fade)
{
    return gpuBackEnd() && gpu->presentOutput(*shown, size, composition, fade);
}

void VideoCanvas::shareOutputTexture(const std::shared_ptr<QRhiTexture>& texture, QSize size)
{
    if (gpuBackEnd() && gpu->shareOutputTexture(texture, size))
        showOnGpu();
}

bool VideoCanvas::prepareControllerScene(const QVideoFrame& frame, const QJsonObject& composition)
{
    // Only a preview on the screen is worth warming.
    return isVisible() && shown->prepareScene(frame, composition);
}

void VideoCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (shown->role() == VideoRole::Output)
        return; // an off-screen renderer is never looked at
    if (gpuBackEnd())
        return; // the GPU surface covers the picture
    // No value means nothing was drawn, so nothing is counted.
    if (const std::optional<VideoCompositor::Drawn> drawn = shown->paint(painter, pictureArea()))
        countPaint(*drawn);
}

void VideoCanvas::countPaint(const VideoCompositor::Drawn& drawn)
{
    // Resizing, showing or uncovering the canvas draws the same picture again; comparing serials
    // keeps that from counting as a new one.
    if (drawn.serial == 0 || drawn.serial == lastPaintedSerial)
        return;
    ++previewPaints;
    lastPaintedSerial = drawn.serial;
    if (onPainted)
        onPainted(drawn.startTime);
}
