// The canvas's GPU back end. This build has none: a canvas asked to render on the GPU takes
// the degraded path each back end takes when its facility is missing, says so once in the
// log, and paints and composes on the CPU. A GPU back end replaces these functions and adds
// its surfaces and renderer to the canvas.
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QVariant>
#include <QVideoSink>

void VideoCanvas::enableGpuRendering()
{
    if (ownedOutputRhi) {
        if (!QCoreApplication::instance()->property("legacyGpuReadback").toBool())
            qWarning("Owned output RHI unavailable; using widget output context");
        ownedOutputRhi = false;
    }
    if (independentMonitor) {
        cpuFallback = true;
        qWarning("Independent monitor unavailable; using CPU output");
        return;
    }
    if (controllerPreview) {
        cpuFallback = true;
        controllerPreview = false;
        qWarning("Independent controller preview RHI unavailable; using CPU preview");
        return;
    }
    cpuFallback = true;
    qWarning("GPU video composition unavailable; using CPU renderer");
}

void VideoCanvas::shutdownGpu()
{
}

bool VideoCanvas::gpuReady() const
{
    return false;
}

bool VideoCanvas::monitorReady() const
{
    return false;
}

// The raster controller preview paints images of its own renderer; without one the canvas
// paints on the CPU like any other, instead of showing an image that never comes.
bool VideoCanvas::controllerPreviewRendering() const
{
    return controllerPreview && controllerRendererReady();
}

bool VideoCanvas::controllerRendererReady() const
{
    return false;
}

void VideoCanvas::updateGpuFrame()
{
}

void VideoCanvas::updateGpuComposition()
{
}

void VideoCanvas::forwardBlendFrame()
{
}

bool VideoCanvas::ensureNativeOutput()
{
    return false;
}

void VideoCanvas::scheduleControllerPreview()
{
}

void VideoCanvas::setOutputPreviewEnabled(bool enabled)
{
    outputPreviewEnabled = enabled;
}

bool VideoCanvas::prepareControllerScene(const QVideoFrame& frame, const QJsonObject&)
{
    // Warming the controller scene needs the controller's GPU renderer.
    Q_UNUSED(frame);
    return false;
}

bool VideoCanvas::presentOutput(QSize size, const QJsonObject&, double)
{
    // Presenting without a read-back is the GPU output renderer's work.
    Q_UNUSED(size);
    return false;
}
