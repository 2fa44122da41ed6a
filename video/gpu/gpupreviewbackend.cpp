#include "video/gpu/gpupreviewbackend.h"

#include "video/videocompositor.h"

#include <QQuickItem>

GpuPreviewBackEnd::GpuPreviewBackEnd(QWidget* canvas)
    : surface(canvas)
{
    if (surface.status() == QQuickWidget::Error) {
        cpuFallback = true;
        surface.hide();
        return;
    }
    surface.setAttribute(Qt::WA_OpaquePaintEvent);
    QObject::connect(&surface, &QQuickWidget::statusChanged, &surface, [this](QQuickWidget::Status status) {
        if (status == QQuickWidget::Error && !cpuFallback)
            fallBack(QStringLiteral("GPU video composition unavailable; using CPU renderer"));
    });
    QObject::connect(&surface, &QQuickWidget::sceneGraphError, &surface,
                     [this](QQuickWindow::SceneGraphError, const QString& message) {
                         if (!cpuFallback)
                             fallBack(QStringLiteral("GPU video context failed; using CPU renderer: ") + message);
                     });
    surface.show();
}

bool GpuPreviewBackEnd::usable() const
{
    return !cpuFallback && surface.status() == QQuickWidget::Ready && surface.videoSink();
}

// Once: the surface is hidden for good and the canvas paints on the processor; nothing retries.
void GpuPreviewBackEnd::fallBack(const QString& warning)
{
    cpuFallback = true;
    surface.hide();
    qWarning().noquote() << warning;
    if (failed)
        failed();
}

void GpuPreviewBackEnd::show(const VideoCompositor& shown, const QRect&, const QRectF& area)
{
    if (!usable())
        return;
    surface.setEffectReferenceSize(shown.canvasSize());
    surface.setBlendFrame(shown.outgoing(), shown.outgoingProgress(), shown.outgoingFadeLevel());
    const QRect placed = area.toAlignedRect();
    if (surface.geometry() != placed)
        surface.setGeometry(placed);
    surface.setComposition(shown.composition(), shown.fadeLevel, false);
    GpuScene::push(surface.videoSink(), shown.heldPicture() ? pictureFrame(shown) : QVideoFrame());
}

QJsonObject GpuPreviewBackEnd::statistics() const
{
    QJsonObject statistics = surface.rendererInfo();
    statistics.insert(QStringLiteral("backend"), QStringLiteral("Qt Quick preview surface"));
    statistics.insert(QStringLiteral("ready"), usable());
    return statistics;
}

QImage GpuPreviewBackEnd::grab()
{
    return usable() ? surface.grabFramebuffer() : QImage();
}
