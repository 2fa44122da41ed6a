#include "video/gpu/gpupreviewbackend.h"

#include "video/videocompositor.h"
#include "video/videoeffects.h"
#include "video/videolayout.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoSink>
#include <rhi/qrhi.h>

#include <cmath>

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
    // Queued: the scene's video sink knows its QRhi once the scene graph has synchronised.
    QObject::connect(surface.quickWindow(), &QQuickWindow::sceneGraphInitialized, &surface, [this] { noteSceneRhi(); },
                     Qt::QueuedConnection);
    // The renderer lives on the scene graph's QRhi and must go before it does.
    QObject::connect(surface.quickWindow(), &QQuickWindow::sceneGraphInvalidated, &surface, [this] { endNative(); },
                     Qt::DirectConnection);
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
    if (sceneRhiChanged)
        sceneRhiChanged(nullptr);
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
    const QVideoFrame frame = shown.heldPicture() ? pictureFrame(shown) : QVideoFrame();
    if (frame.isValid() && !outputPreviewEnabled && nativeWanted(shown) && showNative(shown, frame))
        return;
    // Without a picture nothing handed on stays either: an empty canvas shows nothing.
    if (nativePreview || (!frame.isValid() && surface.hasOutputPreview())) {
        nativePreview = false;
        surface.setOutputPreview(nullptr, QSize(-1, -1));
        surface.setBlendFrame(shown.outgoing(), shown.outgoingProgress(), shown.outgoingFadeLevel());
    }
    surface.setComposition(shown.composition(), shown.fadeLevel, false);
    // A picture handed on by another canvas stays on screen over the own frames.
    if (!surface.hasOutputPreview())
        GpuScene::push(surface.videoSink(), frame);
}

bool GpuPreviewBackEnd::nativeWanted(const VideoCompositor& shown) const
{
    if (shown.outgoing().isValid())
        return true;
    return !VideoEffects::passes(shown.composition().value(QLatin1StringView("effects")).toArray()).isEmpty();
}

// A renderer on the surface's QRhi; the scene graph is made first when it does not exist yet.
bool GpuPreviewBackEnd::ensureRenderer()
{
    if (renderer)
        return renderer->ready();
    if (!surface.rhi())
        surface.grabFramebuffer();
    if (!surface.rhi())
        return false;
    renderer = std::make_unique<GpuOutputRenderer>(surface.rhi(), nullptr);
    rendered = GpuRenderedPicture();
    renderer->textureReady = [this](const std::shared_ptr<QRhiTexture>& texture, QSize size) { handOn(texture, size); };
    return renderer->ready();
}

bool GpuPreviewBackEnd::showNative(const VideoCompositor& shown, const QVideoFrame& frame)
{
    if (!ensureRenderer())
        return false;
    const double ratio = surface.devicePixelRatioF();
    const QSize size(qMax(1, int(std::lround(surface.width() * ratio))), qMax(1, int(std::lround(surface.height() * ratio))));
    const GpuRenderedPicture wanted { shown.heldPicture()->serial, size, shown.composition(), shown.outgoing(), shown.fadeLevel,
                            shown.outgoingProgress(), shown.outgoingFadeLevel() };
    nativePreview = true;
    if (surface.hasOutputPreview() && wanted == rendered)
        return true;
    passCrossfade(shown);
    if (!renderer->renderPreview(frame, size, shown.composition(), shown.fadeLevel, false)) {
        // A full pipeline keeps the last picture; a renderer that failed leaves it to the surface.
        nativePreview = renderer->ready();
        return nativePreview;
    }
    rendered = wanted;
    ++nativeRenders;
    return true;
}

void GpuPreviewBackEnd::passCrossfade(const VideoCompositor& shown)
{
    renderer->setBlendFrame(shown.outgoing(), shown.outgoingProgress(), shown.outgoingFadeLevel());
    renderer->setTransitionCacheKey(shown.transitionCacheKey());
}

// The renderer's picture: on this surface while it previews natively or shows outputs, then to
// whoever else shows it. The renderer renders into the texture the way Qt Quick does into
// textures, so its top line is where the render target puts it.
void GpuPreviewBackEnd::handOn(const std::shared_ptr<QRhiTexture>& texture, QSize size)
{
    if ((nativePreview || outputPreviewEnabled) && usable())
        surface.setOutputPreview(texture, size, SharedOutputTexture::Origin::RenderTarget);
    if (textureHandedOn)
        textureHandedOn(texture, size);
}

void GpuPreviewBackEnd::setOutputPreviewEnabled(bool enabled)
{
    outputPreviewEnabled = enabled;
    if (!enabled && surface.hasOutputPreview()) {
        nativePreview = false;
        surface.setOutputPreview(nullptr, QSize(-1, -1));
    }
}

// A texture of another QRhi cannot be drawn here (another context or device owns it).
bool GpuPreviewBackEnd::shareOutputTexture(const std::shared_ptr<QRhiTexture>& texture, QSize size)
{
    if (!usable() || !texture)
        return false;
    if (surface.rhi() && texture->rhi() == surface.rhi()) {
        surface.setOutputPreview(texture, size, SharedOutputTexture::Origin::RenderTarget);
        return false;
    }
    if (!surface.hasOutputPreview())
        return false;
    nativePreview = false;
    surface.setOutputPreview(nullptr, QSize(-1, -1));
    return true;
}

bool GpuPreviewBackEnd::presentOutput(const VideoCompositor& shown, QSize size, const QJsonObject& composition,
                                      double fade)
{
    if (size.width() <= 0 || size.height() <= 0 || !usable() || !ensureRenderer())
        return false;
    passCrossfade(shown);
    return renderer->renderPreview(pictureFrame(shown), size, VideoLayout::normalise(composition), fade, false);
}

void GpuPreviewBackEnd::noteSceneRhi()
{
    if (!usable() || !sceneRhiChanged)
        return;
    QRhi* rhi = surface.videoSink()->rhi();
    sceneRhiChanged(rhi ? rhi : surface.quickWindow()->rhi());
}

void GpuPreviewBackEnd::endNative()
{
    if (sceneRhiChanged)
        sceneRhiChanged(nullptr);
    renderer.reset();
    rendered = GpuRenderedPicture();
    // Any texture shown, own or handed on, was made on the QRhi that goes now.
    nativePreview = false;
    if (surface.hasOutputPreview())
        surface.setOutputPreview(nullptr, QSize(-1, -1));
}

QJsonObject GpuPreviewBackEnd::statistics() const
{
    QJsonObject statistics = surface.rendererInfo();
    statistics.insert(QStringLiteral("backend"), QStringLiteral("Qt Quick preview surface"));
    statistics.insert(QStringLiteral("ready"), usable());
    statistics.insert(QStringLiteral("nativePreview"), nativePreview);
    statistics.insert(QStringLiteral("nativePreviewRenders"), qint64(nativeRenders));
    statistics.insert(QStringLiteral("outputPreview"), surface.hasOutputPreview());
    if (renderer)
        statistics.insert(QStringLiteral("native"), renderer->statistics());
    return statistics;
}

QImage GpuPreviewBackEnd::grab()
{
    return usable() ? surface.grabFramebuffer() : QImage();
}
