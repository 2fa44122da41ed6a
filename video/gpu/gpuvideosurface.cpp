/*
 * Shows a QML scene in a widget and steers it from outside: the setters write properties on the
 * scene's root object and push frames into its video sinks. The renderer's QRhi and its
 * description are picked up at the first render and dropped when the scene graph goes away. For an
 * exact output, setOutputPixelSize comes first, and readback then grabs the framebuffer and cuts
 * it to that size.
 */
#include "video/gpu/gpuvideosurface.h"

#include "video/gpu/sharedoutputtexture.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QVideoSink>

#include <cmath>

namespace {

bool controllerWithoutVsync(QWidget* parent)
{
    bool numeric = false;
    if (qEnvironmentVariableIntValue("LUMORIN_CONTROLLER_NO_VSYNC", &numeric) != 1 || !numeric || !parent)
        return false;
    return parent->window()->property("lumorinController").toBool();
}

}

GpuVideoSurface::GpuVideoSurface(QWidget* parent)
    : QQuickWidget(parent)
{
    // The scene's own element types must be known to QML before setSource below loads the scene.
    registerGpuOutputTypes();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setResizeMode(SizeRootObjectToView);
    if (controllerWithoutVsync(parent)) {
        QWidget* top = parent->window();
        // Asking for the id creates the native window; until then windowHandle() can be null and
        // there would be no window to set the format on.
        top->winId();
        if (QWindow* handle = top->windowHandle()) {
            QSurfaceFormat format = handle->requestedFormat();
            format.setSwapInterval(0);
            handle->setFormat(format);
        }
        QSurfaceFormat own = format();
        own.setSwapInterval(0);
        setFormat(own);
    }
    setClearColor(Qt::transparent);
    setSource(GpuScene::source());
    // Direct connections run inside the signal itself, so rhi() stops handing out the pointer
    // before the invalidation goes on.
    connect(quickWindow(), &QQuickWindow::beforeRendering, this, &GpuVideoSurface::noteRenderer, Qt::DirectConnection);
    connect(quickWindow(), &QQuickWindow::sceneGraphInvalidated, this, &GpuVideoSurface::forgetRenderer,
            Qt::DirectConnection);
    if (QVideoSink* sink = videoSink())
        connect(sink, &QVideoSink::videoFrameChanged, this, &GpuVideoSurface::takeSourceSize);
}

GpuVideoSurface::~GpuVideoSurface()
{
    // The quick window outlives this body and goes down with the base class, so its signals must
    // no longer reach members that are already gone.
    disconnect(quickWindow(), nullptr, this, nullptr);
    sceneRhi = nullptr;
}

void GpuVideoSurface::noteRenderer()
{
    // beforeRendering comes with every frame; a filled info marks the renderer as noted until
    // forgetRenderer empties it.
    if (!info.isEmpty())
        return;
    info = GpuScene::rendererInfo(quickWindow());
    sceneRhi = quickWindow()->rhi();
}

void GpuVideoSurface::forgetRenderer()
{
    info = QJsonObject();
    sceneRhi = nullptr;
}

void GpuVideoSurface::takeSourceSize(const QVideoFrame& frame)
{
    QQuickItem* root = rootObject();
    // An invalid frame leaves the last source size in the scene.
    if (!frame.isValid() || !root)
        return;
    const QSize shown = GpuScene::shownSize(frame);
    root->setProperty("sourceWidth", shown.width());
    root->setProperty("sourceHeight", shown.height());
}

QVideoSink* GpuVideoSurface::videoSink() const
{
    return GpuScene::sink(rootObject(), "videoSink");
}

void GpuVideoSurface::setComposition(const QJsonObject& record, double fadeLevel, bool alphaSupported)
{
    QQuickItem* root = rootObject();
    if (!root)
        return;
    composition.apply(root, record);
    // Read from what was applied, not from the raw record; a missing noBackground counts as false
    // and gives a black clear colour.
    const bool transparent = alphaSupported && composition.applied().value(QLatin1StringView("noBackground")).toBool();
    setClearColor(transparent ? QColor(Qt::transparent) : QColor(Qt::black));
    root->setProperty("pixelRatio", devicePixelRatioF());
    root->setProperty("fadeLevel", GpuScene::fadeLevel(fadeLevel));
    root->setProperty("alphaSupported", alphaSupported);
}

void GpuVideoSurface::setBlendFrame(const QVideoFrame& previous, double progress, double previousLevel)
{
    QQuickItem* root = rootObject();
    if (!root)
        return;
    // While an output texture is shown the sink gets an empty frame, yet blendEnabled below still
    // follows the frame passed in.
    GpuScene::push(GpuScene::sink(root, "previousVideoSink"), hasOutputPreview() ? QVideoFrame() : previous);
    root->setProperty("blendEnabled", previous.isValid());
    root->setProperty("blendProgress", GpuScene::unitLevel(progress));
    root->setProperty("previousLevel", GpuScene::unitLevel(previousLevel));
}

void GpuVideoSurface::setEffectReferenceSize(QSize size)
{
    QQuickItem* root = rootObject();
    if (!root)
        return;
    root->setProperty("effectReferenceWidth", std::max(0, size.width()));
    root->setProperty("effectReferenceHeight", std::max(0, size.height()));
}

void GpuVideoSurface::setOutputPixelSize(QSize size)
{
    QQuickItem* root = rootObject();
    if (size.width() <= 0 || size.height() <= 0 || !root)
        return;
    outputPixelSize = size;
    // The scene gets the exact fractional size and the widget the next whole one, so that rounding
    // does not leave the framebuffer too small for readback. 1366 x 768 at ratio 1.25 gives an
    // output of 1092.8 x 614.4 in a widget of 1093 x 615.
    const double ratio = std::max(0.01, devicePixelRatioF());
    setResizeMode(SizeRootObjectToView);
    root->setProperty("outputWidth", size.width() / ratio);
    root->setProperty("outputHeight", size.height() / ratio);
    resize(int(std::ceil(size.width() / ratio)), int(std::ceil(size.height() / ratio)));
}

QImage GpuVideoSurface::readback()
{
    const QImage grabbed = grabFramebuffer();
    if (grabbed.isNull() || outputPixelSize.width() < 1 || outputPixelSize.height() < 1)
        return grabbed;
    if (grabbed.width() < outputPixelSize.width() || grabbed.height() < outputPixelSize.height()) {
        qWarning() << "GPU output size mismatch" << grabbed.size() << outputPixelSize << size() << devicePixelRatioF();
        return {};
    }
    if (grabbed.size() == outputPixelSize) {
        QImage result = grabbed;
        result.setDevicePixelRatio(1.0);
        return result;
    }
    // A view on the grabbed pixels: the copy held by the cleanup keeps them alive.
    auto* keep = new QImage(grabbed);
    // Keeps the grabbed row stride but shows only the top left part, cutting off pixels beyond the
    // output size.
    QImage view(keep->constBits(), outputPixelSize.width(), outputPixelSize.height(), keep->bytesPerLine(),
                keep->format(), [](void* held) { delete static_cast<QImage*>(held); }, keep);
    view.setDevicePixelRatio(1.0);
    return view;
}

void GpuVideoSurface::setOutputPreview(std::shared_ptr<QRhiTexture> texture, QSize size)
{
    QQuickItem* root = rootObject();
    auto* item = root ? root->findChild<SharedOutputTextureItem*>(QStringLiteral("outputPreview")) : nullptr;
    if (!item)
        return;
    // Must be taken before the pointer is moved into the item, which leaves it null.
    const bool shown = texture != nullptr;
    item->setTexture(std::move(texture), size);
    root->setProperty("useOutputTexture", shown);
    if (shown) {
        GpuScene::push(GpuScene::sink(root, "videoSink"), QVideoFrame());
        GpuScene::push(GpuScene::sink(root, "previousVideoSink"), QVideoFrame());
    }
}

bool GpuVideoSurface::hasOutputPreview() const
{
    const QQuickItem* root = rootObject();
    return root && root->property("useOutputTexture").toBool();
}
