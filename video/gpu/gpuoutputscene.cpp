/*
 * Renders a video composition through an off-screen Qt Quick scene into one RGBA8 texture that the
 * caller then reads or copies. configure() has to succeed before draw() can work. draw() first
 * claims one of the fence slots, then either copies a finished crossfade picture from the cache or
 * writes the request into the QML root's properties and renders it. The caller closes the draw
 * with endFlight(), which sets the fence of the claimed slot. The blend frame, its levels and the
 * transition key are state that stays in force from one draw to the next.
 */
#include "video/gpu/gpuoutputscene.h"

#include "app/playbackdiagnostics.h"

#include "video/gpu/sharedoutputtexture.h"
#include "video/videolayout.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickGraphicsDevice>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QVideoSink>
#include <rhi/qrhi.h>

namespace {

constexpr int MaxWidth = 7680;
constexpr int MaxHeight = 4320;

QString number(double value)
{
    // Twelve significant digits absorb rounding noise in cache keys: 0.1 + 0.2 and 0.3 both become
    // "0.3".
    return QString::number(value, 'g', 12);
}

bool transparentOutput(const QJsonObject& composition, bool alpha)
{
    return alpha && composition.value(QLatin1StringView("noBackground")).toBool();
}

QJsonObject describe(const QVideoFrame& frame)
{
    const QVideoFrameFormat format = frame.surfaceFormat();
    const QRect viewport = format.viewport();
    return { { "pixelFormat", QVideoFrameFormat::pixelFormatToString(frame.pixelFormat()) },
             { "colorSpace", int(format.colorSpace()) },
             { "colorTransfer", int(format.colorTransfer()) },
             { "colorRange", int(format.colorRange()) },
             { "rotation", int(frame.rotation()) },
             { "mirrored", frame.mirrored() },
             { "width", frame.width() },
             { "height", frame.height() },
             { "viewportX", viewport.x() },
             { "viewportY", viewport.y() },
             { "viewportWidth", viewport.width() },
             { "viewportHeight", viewport.height() } };
}

}

GpuOutputScene::GpuOutputScene(QRhi* sceneRhi)
    : rhi(sceneRhi)
{
    registerGpuOutputTypes();
    renderControl = std::make_unique<QQuickRenderControl>();
    window = std::make_unique<QQuickWindow>(renderControl.get());
    engine = std::make_unique<QQmlEngine>();
    // Has to precede initialize(), so that the scene graph adopts the caller's QRhi instead of
    // creating its own and the output texture can be used by both.
    window->setGraphicsDevice(QQuickGraphicsDevice::fromRhi(rhi));
    QQmlComponent component(engine.get(), GpuScene::source());
    QObject* made = component.create();
    root = qobject_cast<QQuickItem*>(made);
    if (!root) {
        delete made;
        qWarning().noquote() << "GPU output QML:" << component.errorString();
        return;
    }
    // The parent item puts the root into the window's scene; the QObject parent on the next line
    // is about ownership.
    root->setParentItem(window->contentItem());
    root->setParent(window.get());
    videoSink = GpuScene::sink(root, "videoSink");
    previousSink = GpuScene::sink(root, "previousVideoSink");
    // Returning early leaves `loaded` false, and configure() and draw() then fail without touching
    // the scene. A missing previous sink is tolerated, a missing main sink is not.
    if (!videoSink || !renderControl->initialize())
        return;
    videoSink->setRhi(rhi);
    if (previousSink)
        previousSink->setRhi(rhi);
    loaded = true;
}

GpuOutputScene::~GpuOutputScene()
{
    if (videoSink)
        videoSink->setVideoFrame(QVideoFrame());
    // The fences and the cache's textures go while the context still exists.
    GpuGlReadback::makeCurrent(rhi);
    // Scene graph resources are released while the window, the QRhi and its current context still
    // exist; the root item then goes before the engine that created it.
    renderControl->invalidate();
    window->setRenderTarget(QQuickRenderTarget());
    delete root;
    root = nullptr;
    videoSink = nullptr;
    previousSink = nullptr;
    clearTargets();
    engine.reset();
    window.reset();
    renderControl.reset();
}

// Brings the object back to the unconfigured state. The render target goes before the descriptor
// and the attachments it refers to. Resetting `composition` makes the next draw write every
// composition property again, and the size of -1 x -1 cannot match a size that configure()
// accepts.
void GpuOutputScene::clearTargets()
{
    for (GpuGlFence& flight : flights)
        flight.clear();
    cache.clear();
    renderTarget.reset();
    passDescriptor.reset();
    depthStencil.reset();
    outputTexture.reset();
    composition = GpuSceneComposition();
    targetSize = QSize(-1, -1);
}

bool GpuOutputScene::configure(QSize size)
{
    // A refused size leaves the present target in place: after 1920 x 1080, a request for 7681 x
    // 1080 returns false and texture() still gives the old texture.
    if (!loaded || size.width() < 1 || size.width() > MaxWidth || size.height() < 1 || size.height() > MaxHeight)
        return false;
    if (size == targetSize && outputTexture)
        return true;
    // The window must let go of the old render target before clearTargets() destroys it.
    window->setRenderTarget(QQuickRenderTarget());
    GpuGlReadback::makeCurrent(rhi);
    clearTargets();
    // RenderTarget lets the scene draw into the texture; UsedAsTransferSource lets its contents be
    // copied out, as storing a picture in the cache requires.
    outputTexture.reset(rhi->newTexture(QRhiTexture::RGBA8, size, 1,
                                        QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    depthStencil.reset(rhi->newRenderBuffer(QRhiRenderBuffer::DepthStencil, size, 1));
    QRhiTextureRenderTargetDescription description { QRhiColorAttachment(outputTexture.get()) };
    description.setDepthStencilBuffer(depthStencil.get());
    renderTarget.reset(rhi->newTextureRenderTarget(description));
    // The pass descriptor is derived from the target's attachments and has to be set on the target
    // before create().
    passDescriptor.reset(renderTarget->newCompatibleRenderPassDescriptor());
    renderTarget->setRenderPassDescriptor(passDescriptor.get());
    // After a failure no half-made target remains: draw() returns Failed, and a later configure()
    // with the same size tries again.
    if (!outputTexture->create() || !depthStencil->create() || !renderTarget->create()) {
        clearTargets();
        return false;
    }
    ++textureAllocations;
    window->setRenderTarget(QQuickRenderTarget::fromRhiRenderTarget(renderTarget.get()));
    window->setGeometry(0, 0, size.width(), size.height());
    root->setSize(QSizeF(size));
    targetSize = size;
    return true;
}

// Keeps the values unclamped; writeScene() limits them, while pictureKey() uses them as given. An
// invalid frame switches the crossfade, and with it the cache, off.
void GpuOutputScene::setBlendFrame(const QVideoFrame& frame, double progress, double level)
{
    blendFrame = frame;
    blendProgress = progress;
    previousLevel = level;
}

// Returns the index of the first slot that is not pending, -1 when the GPU still works on all of
// them, or -2 when a failed fence is met first. With slots 0 and 1 pending and slot 2 finished,
// the result is 2.
int GpuOutputScene::freeFlight()
{
    for (int i = 0; i < int(flights.size()); ++i) {
        const GpuGlFence::State state = flights[i].poll();
        if (state == GpuGlFence::State::Failed)
            return -2;
        if (state != GpuGlFence::State::Pending)
            return i;
    }
    return -1;
}

// The key of the picture in the transition cache, empty when this draw is not cached. Entering
// a new scope (another medium, composition or transparency) empties the cache first.
QString GpuOutputScene::pictureKey(const Request& request, const QJsonObject& normalised)
{
    if (GpuTransitionCache::limit() == 0 || !blendFrame.isValid() || transitionKey.isEmpty())
        return {};
    // The part before the first slash belongs to the scope, the rest to the single picture. With
    // "a/12", a fade of 1, a previous level of 0.5 and a progress of 0.25, the scope starts with
    // "a" and the key is "12:1:0.5:0.25". The video frames are not part of either, so the
    // transition key has to tell them apart.
    const qsizetype slash = transitionKey.indexOf(QLatin1Char('/'));
    const QString prefix = slash < 0 ? transitionKey : transitionKey.left(slash);
    const QString suffix = slash < 0 ? QString() : transitionKey.mid(slash + 1);
    // QJsonObject keeps its keys sorted, so equal compositions give equal text and the same hash.
    // The alpha flag is added because it can change the pixels of the same composition. The output
    // size is not needed here, as configure() empties the cache when it changes.
    const QByteArray scoped = QJsonDocument(normalised).toJson(QJsonDocument::Compact) + (request.alpha ? "1" : "0");
    cache.enterScope(prefix + QString::fromLatin1(QCryptographicHash::hash(scoped, QCryptographicHash::Sha256).toHex()));
    return suffix + QLatin1Char(':') + number(request.fadeLevel) + QLatin1Char(':') + number(previousLevel)
        + QLatin1Char(':') + number(blendProgress);
}

GpuOutputScene::Result GpuOutputScene::draw(const Request& request, const After& after)
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.draw"), {}, 20000);
    if (!loaded || !outputTexture)
        return Result::Failed;
    if (!GpuGlReadback::makeCurrent(rhi))
        return Result::Failed;
    // The slot stays claimed until endFlight() sets its fence. Polling needs the context made
    // current just above.
    takenFlight = freeFlight();
    if (takenFlight == -2)
        return Result::Failed;
    // Refused means that the scene is untouched and the last picture is still in the texture, so
    // the caller may simply try again later.
    if (takenFlight < 0) {
        ++renderBackpressureDrops;
        return Result::Refused;
    }
    QString key;
    // Tests the same conditions as pictureKey() beforehand, which spares normalising the
    // composition for draws outside a crossfade.
    if (blendFrame.isValid() && !transitionKey.isEmpty() && GpuTransitionCache::limit() != 0) {
        key = pictureKey(request, VideoLayout::normalise(request.composition));
        // A hit bypasses writeScene(), so the sinks, the root's properties and `inputFrame` keep
        // the state of the last rendered draw; the next miss brings them up to date.
        if (QRhiTexture* cached = cache.find(key)) {
            ++cache.hits;
            return copyCached(cached, after) ? Result::Drawn : Result::Failed;
        }
        ++cache.misses;
    }
    writeScene(request);
    return renderScene(after, key) ? Result::Drawn : Result::Failed;
}

void GpuOutputScene::writeScene(const Request& request)
{
    // The clear colour shows wherever the scene draws nothing, so it is transparent only if the
    // request has alpha and the composition asks for no background.
    window->setColor(transparentOutput(request.composition, request.alpha) ? Qt::transparent : Qt::black);
    composition.apply(root, request.composition);
    root->setProperty("pixelRatio", 1);
    root->setProperty("effectReferenceWidth", targetSize.width());
    root->setProperty("effectReferenceHeight", targetSize.height());
    root->setProperty("fadeLevel", GpuScene::fadeLevel(request.fadeLevel));
    root->setProperty("alphaSupported", request.alpha);
    root->setProperty("nativeCurrent", false);
    root->setProperty("nativePrevious", false);
    // Pushed even when invalid, which empties the sink once a crossfade has ended.
    GpuScene::push(previousSink, blendFrame);
    root->setProperty("blendEnabled", blendFrame.isValid());
    root->setProperty("blendProgress", GpuScene::unitLevel(blendProgress));
    root->setProperty("previousLevel", GpuScene::unitLevel(previousLevel));
    // Without a valid frame the source size and the described input stay those of the last one,
    // but the sink below is still emptied.
    if (request.frame.isValid()) {
        inputFrame = describe(request.frame);
        const QSize shown = GpuScene::shownSize(request.frame);
        root->setProperty("sourceWidth", qMax(1, shown.width()));
        root->setProperty("sourceHeight", qMax(1, shown.height()));
    }
    GpuScene::push(videoSink, request.frame);
}

// QQuickRenderControl prescribes this order: polish, begin the frame, synchronise, render, end the
// frame. A non-empty `cacheKey` asks for the result to be kept in the cache.
bool GpuOutputScene::renderScene(const After& after, const QString& cacheKey)
{
    QElapsedTimer timer;
    timer.start();
    renderControl->polishItems();
    renderControl->beginFrame();
    renderControl->sync();
    renderControl->render();
    QRhiCommandBuffer* commands = renderControl->commandBuffer();
    if (!commands) {
        renderControl->endFrame();
        return false;
    }
    // Recorded after render(), when the scene's pass is over, so the copy takes the finished
    // picture and resource updates are allowed outside a pass.
    if (!cacheKey.isEmpty()) {
        QRhiResourceUpdateBatch* updates = rhi->nextResourceUpdateBatch();
        cache.store(rhi, updates, cacheKey, outputTexture.get(), targetSize);
        commands->resourceUpdate(updates);
    }
    if (after)
        after(commands);
    renderControl->endFrame();
    // Covers everything from polishing to endFrame(), including what `after` records. Draws served
    // by copyCached() add nothing.
    renderNs += timer.nsecsElapsed();
    return true;
}

// Needs no Qt Quick work, just an off-screen QRhi frame of its own. Both textures have the same
// size because the cache is emptied along with the targets. `after` runs behind the copy, so it
// finds the picture in place as it does after a render.
bool GpuOutputScene::copyCached(QRhiTexture* cached, const After& after)
{
    QRhiCommandBuffer* commands = nullptr;
    if (rhi->beginOffscreenFrame(&commands) != QRhi::FrameOpSuccess)
        return false;
    QRhiResourceUpdateBatch* updates = rhi->nextResourceUpdateBatch();
    updates->copyTexture(outputTexture.get(), cached);
    commands->resourceUpdate(updates);
    if (after)
        after(commands);
    return rhi->endOffscreenFrame() == QRhi::FrameOpSuccess;
}

// Gives up the claim whether or not the fence could be set, so a second call for the same draw
// returns false, as does a call after a refused one.
bool GpuOutputScene::endFlight()
{
    if (takenFlight < 0)
        return false;
    const bool set = flights[size_t(takenFlight)].set();
    takenFlight = -1;
    return set;
}

QJsonObject GpuOutputScene::statistics() const
{
    return { { "inputFrame", inputFrame },
             { "renderBackpressureDrops", qint64(renderBackpressureDrops) },
             { "renderFlightCapacity", int(flights.size()) },
             { "transitionCacheHits", qint64(cache.hits) },
             { "transitionCacheMisses", qint64(cache.misses) },
             { "transitionCacheMiB", double(cache.bytes()) / (1024.0 * 1024.0) },
             { "transitionCacheLimitMiB", qint64(GpuTransitionCache::limit() / (1024 * 1024)) } };
}
