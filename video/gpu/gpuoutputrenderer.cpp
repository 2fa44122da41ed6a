/*
 * Draws a composition into an off-screen texture and brings the pixels back through fenced
 * read-backs that a timer polls. A submitted request passes through target configuration, a free
 * ring slot, the draw and the read-back start; harvesting later copies it into a pooled image and
 * passes it to the receiver. The synchronous and preview paths share the same scene and targets,
 * so a change of size or packing there also discards read-backs in flight. The first failure
 * recorded in the state clears its ready flag, and drawing calls then return at once.
 */
#include "video/gpu/gpuoutputrenderer.h"

#include "app/playbackdiagnostics.h"

#include "video/gpu/gpuglreadback.h"
#include "video/gpu/gpuoutputscene.h"
#include "video/gpu/gpusoftwarevideo.h"
#include "video/gpu/gpuvideomemory.h"
#include "video/gpu/gpuvideofilter.h"
#include "video/gpu/gpuyuvpacker.h"

#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QTimer>
#include <rhi/qrhi.h>
#include <rhi/qshader.h>

#include <array>
#include <chrono>
#include <utility>
#include <vector>

namespace {

constexpr int PollIntervalMs = 2;
// Two seconds in nanoseconds: the longest the synchronous path blocks on its fence before it
// counts as failed.
constexpr qint64 SyncWaitNs = 2000000000;

// Taken from the steady clock, so latencies and copy times stay right when the wall clock is
// changed.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A missing or non-boolean key reads as false, so such a composition counts as having a background
// and is delivered opaque.
bool noBackground(const QJsonObject& composition)
{
    return composition.value(QLatin1StringView("noBackground")).toBool();
}

// Reads the shader packs of all three pixel passes before the first picture, so that the first
// frame does not wait for them. A pass whose packs are unusable is said once; the renderer
// still starts and draws without it.
void prerollShaders()
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.shader_preroll"), {}, 10000);
    QShader vertex;
    QShader pixel;
    const bool packer = GpuYuvPacker::shaders(vertex, pixel);
    const bool filter = GpuVideoFilter::shaders(vertex, pixel);
    const bool converter = GpuSoftwareVideo::shaders(vertex, pixel);
    if (!packer || !filter || !converter)
        qWarning() << "GPU shader preroll incomplete" << packer << filter << converter;
}

}

// The renderer's own QRhi on OpenGL, with the off-screen surface its context uses.
struct GpuOutputRenderer::Context
{
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QRhi> rhi;

    Context()
    {
        QRhiGles2InitParams params;
        surface.reset(QRhiGles2InitParams::newFallbackSurface());
        params.fallbackSurface = surface.get();
        rhi.reset(QRhi::create(QRhi::OpenGLES2, &params));
    }
    ~Context()
    {
        // The QRhi was created with a raw pointer to this surface, so it has to go first.
        rhi.reset();
        surface.reset();
    }
};

struct GpuOutputRenderer::State
{
    struct Slot
    {
        GpuGlReadback readback;
        // Set only once the draw and the read-back start have succeeded, so a busy slot always has
        // a fence to poll.
        bool busy = false;
        // Whether the picture really is transparent, meaning alpha was asked for and there is no
        // background; it decides the pixel conversion when the slot is read.
        bool alpha = false;
        GpuOutputToken token;
        qint64 startedAt = 0;
        quint64 sequence = 0;
    };
    struct Delivery
    {
        QImage image;
        GpuOutputToken token;
        qint64 latencyUs;
    };

    explicit State(GpuOutputRenderer* owner, QRhi* rhi);
    ~State();
    bool configure(QSize size, bool packed);
    void dropPending();
    Slot* freeSlot();
    Slot* oldestBusy();
    bool issueReadback(Slot& slot);
    std::vector<Delivery> harvest();
    QImage read(Slot& slot);
    QImage* freeImage();
    bool fail();

    GpuOutputRenderer* owner;
    QRhi* rhi;
    GpuOutputScene scene;
    std::unique_ptr<GpuYuvPacker> packer;
    // What was asked for, kept apart from what works: if the packer cannot be configured, this
    // stays true while the active flag is false, so the next identical request does not try again.
    bool uyvyRequested = false;
    bool uyvyActive = false;
    std::array<Slot, 3> ring;
    GpuGlReadback syncReadback;
    // Larger than the ring because receivers may hold a picture long after its slot is free again;
    // an image becomes reusable when the last outside copy is gone.
    std::array<QImage, 16> images;
    QTimer pollTimer;
    bool ready = false;
    // The generation whose pictures are still wanted; a slot with another value is dropped when it
    // is harvested.
    quint64 generation = 0;
    quint64 sequence = 0;
    quint64 submitted = 0, delivered = 0, backpressureDrops = 0, staleDrops = 0, imageAllocations = 0,
            imageReuses = 0, poolWaits = 0, mapNotReady = 0, readbackPollStarts = 0, readbackBytes = 0;
    qint64 latencyTotalUs = 0, latencyMaxUs = 0, copyNs = 0;
};

GpuOutputRenderer::State::State(GpuOutputRenderer* renderer, QRhi* sceneRhi)
    : owner(renderer)
    , rhi(sceneRhi)
    , scene(sceneRhi)
{
    ready = scene.ready();
    pollTimer.setTimerType(Qt::PreciseTimer);
    pollTimer.setInterval(PollIntervalMs);
}

// The read-backs and the packer are released here, with the context current, while the scene and
// its texture, to which the packer was bound, still exist.
GpuOutputRenderer::State::~State()
{
    pollTimer.stop();
    GpuGlReadback::makeCurrent(rhi);
    for (Slot& slot : ring)
        slot.readback.release();
    syncReadback.release();
    packer.reset();
}

// Always returns false so that callers can return its result directly. The ready flag doubles as
// the guard that keeps the warning from repeating.
bool GpuOutputRenderer::State::fail()
{
    if (ready)
        qWarning("Native GPU output unavailable; using fallback");
    ready = false;
    pollTimer.stop();
    return false;
}

// Pending read-backs of the old targets are dropped without counting; their pictures no
// longer match what is asked for.
void GpuOutputRenderer::State::dropPending()
{
    for (Slot& slot : ring)
        slot.busy = false;
    // Clearing the pool entry gives up only this reference; a receiver still holding the picture
    // keeps its pixels.
    for (QImage& image : images)
        image = QImage();
}

// Returns at once when size and packing are unchanged and the texture exists. Otherwise pending
// work is dropped before the scene is resized, because reading a slot uses the current size and
// format, not those at submission.
bool GpuOutputRenderer::State::configure(QSize size, bool packed)
{
    // Packing joins two neighbouring pixels, so an odd width falls back to RGBA: 1920 can be
    // packed, 1921 cannot.
    const bool packingWanted = packed && size.width() % 2 == 0;
    if (size == scene.size() && packingWanted == uyvyRequested && scene.texture())
        return true;
    dropPending();
    if (!scene.configure(size))
        return false;
    uyvyRequested = packingWanted;
    uyvyActive = false;
    if (packingWanted) {
        packer = std::make_unique<GpuYuvPacker>(rhi);
        // A packer that cannot be configured is no failure of the renderer: the function still
        // returns true and read-backs take the scene texture instead.
        uyvyActive = packer->configure(scene.texture(), size);
        if (uyvyActive)
            ++scene.textureAllocations;
        else
            qWarning("GPU UYVY unavailable; using RGBA output");
    }
    return true;
}

GpuOutputRenderer::State::Slot* GpuOutputRenderer::State::freeSlot()
{
    for (Slot& slot : ring) {
        if (!slot.busy)
            return &slot;
    }
    return nullptr;
}

// Picks the busy slot with the lowest sequence number, since ring position says nothing about age:
// with sequences 7, 5 and 6 in the ring, the second slot is taken.
GpuOutputRenderer::State::Slot* GpuOutputRenderer::State::oldestBusy()
{
    Slot* oldest = nullptr;
    for (Slot& slot : ring) {
        if (slot.busy && (!oldest || slot.sequence < oldest->sequence))
            oldest = &slot;
    }
    return oldest;
}

bool GpuOutputRenderer::State::issueReadback(Slot& slot)
{
    const QSize size = scene.size();
    // One four-byte texel of the packed target holds two pixels, so a picture 1920 wide is read as
    // 960 texels, which is 3840 bytes a row.
    if (uyvyActive)
        return slot.readback.start(rhi, packer->target(), QSize(size.width() / 2, size.height()));
    return slot.readback.start(rhi, scene.texture(), size);
}

QImage* GpuOutputRenderer::State::freeImage()
{
    for (QImage& image : images) {
        // An image that shares its pixels with a receiver is not detached and must not be
        // overwritten; a null entry is free to be allocated.
        if (image.isNull() || image.isDetached())
            return &image;
    }
    return nullptr;
}

// The slot's picture as an image of the pool; null while no pool image is free or the
// buffer cannot be mapped (then the renderer has failed).
QImage GpuOutputRenderer::State::read(Slot& slot)
{
    PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.readback"), {}, 20000);
    QImage* image = freeImage();
    if (!image) {
        ++poolWaits;
        return {};
    }
    const qint64 started = nowNs();
    const QSize size = scene.size();
    const QImage::Format format = uyvyActive ? QImage::Format_RGB16 : QImage::Format_RGBA8888_Premultiplied;
    // RGBA images match by depth, not format, because the pool entry was relabelled or converted
    // to straight alpha after its last use. Both layouts take 32 bits, so the buffer can be used
    // again.
    const bool fits = image->size() == size && (uyvyActive ? image->format() == format : image->depth() == 32);
    if (fits) {
        image->reinterpretAsFormat(format);
        ++imageReuses;
    } else {
        *image = QImage(size, format);
        ++imageAllocations;
    }
    if (image->isNull() || !slot.readback.copyTo(image->bits(), image->bytesPerLine())) {
        fail();
        return {};
    }
    // The cast comes first so that the product is computed in 64 bits. A 1920 x 1080 picture adds
    // 4147200 bytes when packed and 8294400 as RGBA.
    readbackBytes += quint64(size.width()) * size.height() * (uyvyActive ? 2 : 4);
    // With transparency the colours must be divided by alpha, so a premultiplied 64 at alpha 128
    // becomes about 128. An opaque picture has the same bytes in both formats, and changing the
    // label is enough.
    if (uyvyActive)
        image->setText(QStringLiteral("LumorinPixelFormat"), QStringLiteral("UYVY"));
    else if (slot.alpha)
        image->convertTo(QImage::Format_RGBA8888);
    else
        image->reinterpretAsFormat(QImage::Format_RGBA8888);
    copyNs += nowNs() - started;
    // The returned copy shares its pixels with the pool entry, which marks that entry as taken
    // until the receiver lets go.
    return *image;
}

// Finishes the bookkeeping of every read-back that is done, oldest first, and returns the
// pictures to deliver. An unfinished older slot holds back newer ones.
std::vector<GpuOutputRenderer::State::Delivery> GpuOutputRenderer::State::harvest()
{
    std::vector<Delivery> done;
    if (!GpuGlReadback::makeCurrent(rhi)) {
        fail();
        return done;
    }
    while (Slot* slot = oldestBusy()) {
        const GpuGlFence::State fence = slot->readback.fence().poll();
        if (fence == GpuGlFence::State::Failed) {
            fail();
            return done;
        }
        if (fence == GpuGlFence::State::Pending) {
            ++mapNotReady;
            return done;
        }
        // Tested only after the fence has signalled, so an outdated slot keeps its place in the
        // ring until the GPU is done with it, and is then freed without a copy.
        if (slot->token.generation != generation) {
            slot->busy = false;
            ++staleDrops;
            continue;
        }
        QImage image = read(*slot);
        // With no pool image free the slot stays busy and the running timer tries it again; after
        // a failed copy the timer has already been stopped.
        if (image.isNull())
            return done;
        const qint64 latencyUs = (nowNs() - slot->startedAt) / 1000;
        latencyTotalUs += latencyUs;
        latencyMaxUs = qMax(latencyMaxUs, latencyUs);
        slot->busy = false;
        ++delivered;
        done.push_back({ std::move(image), slot->token, latencyUs });
    }
    // Reached only when no slot is busy, so polling rests until the next submission starts it.
    pollTimer.stop();
    return done;
}

GpuOutputRenderer::GpuOutputRenderer(QObject* parent)
    : QObject(parent)
    , context(std::make_unique<Context>())
{
    // Without a QRhi there is no state, which the public methods treat as not ready.
    if (!context->rhi)
        return;
    prerollShaders();
    state = std::make_unique<State>(this, context->rhi.get());
    QObject::connect(&state->pollTimer, &QTimer::timeout, this, [this] { collect(); });
}

// Works on a QRhi owned by the caller, which must outlive this object because the state releases
// its resources through it. No context is made and no shaders are read ahead.
GpuOutputRenderer::GpuOutputRenderer(QRhi* shared, QObject* parent)
    : QObject(parent)
{
    if (!shared)
        return;
    state = std::make_unique<State>(this, shared);
    QObject::connect(&state->pollTimer, &QTimer::timeout, this, [this] { collect(); });
}

void GpuOutputRenderer::handOn()
{
    if (textureReady)
        textureReady(state->scene.sharedTexture(), state->scene.size());
}

// Bookkeeping first, then the deliveries from a local list: a receiver may submit again or
// delete this renderer, which ends the deliveries.
void GpuOutputRenderer::collect()
{
    // A request made from inside a delivery harvests nothing: newer pictures would overtake
    // the older ones still in the list.
    if (delivering)
        return;
    const std::weak_ptr<int> alive = lifetime;
    std::vector<State::Delivery> done;
    {
        PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.collect"), {}, 10000);
        done = state->harvest();
    }
    delivering = true;
    for (const State::Delivery& delivery : done) {
        if (alive.expired())
            return;
        if (!imageReady)
            break;
        // Called through a copy, because the receiver may replace the callback or delete this
        // object while the function is still running.
        const auto deliver = imageReady;
        PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.delivery"), {}, 10000);
        deliver(delivery.image, delivery.token, delivery.latencyUs);
    }
    // After a deletion the flag no longer exists, so the lifetime token is tested before it is
    // written.
    if (!alive.expired())
        delivering = false;
}

GpuOutputRenderer::~GpuOutputRenderer()
{
    imageReady = nullptr;
    textureReady = nullptr;
    // The state goes before the context, since its destructor makes the QRhi current and releases
    // resources on it.
    state.reset();
    context.reset();
}

bool GpuOutputRenderer::ready() const
{
    return state && state->ready;
}

QRhi* GpuOutputRenderer::rhi() const
{
    return ready() ? state->rhi : nullptr;
}

// Leaves the slots alone: pictures of other generations are discarded at a later harvest, and no
// GPU work is cancelled.
void GpuOutputRenderer::invalidate(quint64 generation)
{
    if (state)
        state->generation = generation;
}

void GpuOutputRenderer::setBlendFrame(const QVideoFrame& frame, double progress, double previousLevel)
{
    if (state)
        state->scene.setBlendFrame(frame, progress, previousLevel);
}

void GpuOutputRenderer::setTransitionCacheKey(const QString& key)
{
    if (state)
        state->scene.setTransitionCacheKey(key);
}

bool GpuOutputRenderer::submit(const QVideoFrame& frame, QSize size, const QJsonObject& composition, double fadeLevel,
                               bool alpha, const GpuOutputToken& token, bool packed)
{
    if (!ready())
        return false;
    PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.submit"), {}, 10000);
    // The packed format has no room for alpha, so a transparent picture is read back as RGBA even
    // when packing was asked for.
    const bool transparent = alpha && noBackground(composition);
    if (!state->configure(size, packed && !transparent))
        return false;
    // Set before collecting, so that finished pictures of an earlier generation are dropped in
    // that harvest and not delivered.
    state->generation = token.generation;
    // Finished read-backs first, so their ring are free again; a receiver may delete us.
    const std::weak_ptr<int> alive = lifetime;
    collect();
    if (alive.expired() || !ready())
        return false;
    // Looked up after collecting, which may have freed slots or, through a receiver's own
    // submission, filled them.
    State::Slot* slot = state->freeSlot();
    if (!slot) {
        ++state->backpressureDrops;
        return false;
    }
    const qint64 started = nowNs();
    GpuYuvPacker* packer = state->uyvyActive ? state->packer.get() : nullptr;
    // The packing pass is recorded through the draw's callback, so the read-back that follows
    // finds the packed target written from this picture.
    const GpuOutputScene::Result drawn = state->scene.draw({ frame, composition, fadeLevel, alpha },
                                                           [packer](QRhiCommandBuffer* commands) {
                                                               if (packer)
                                                                   packer->record(commands);
                                                           });
    // A refused draw loses only this request: the slot was never marked busy and the renderer
    // stays ready.
    if (drawn == GpuOutputScene::Result::Refused)
        return false;
    if (drawn == GpuOutputScene::Result::Failed || !state->issueReadback(*slot) || !state->scene.endFlight())
        return state->fail();
    slot->token = token;
    slot->alpha = transparent;
    slot->startedAt = started;
    slot->sequence = ++state->sequence;
    slot->busy = true;
    ++state->submitted;
    // Starting an active timer would begin its interval anew, and frequent submissions could then
    // keep putting off the poll.
    if (!state->pollTimer.isActive()) {
        state->pollTimer.start();
        ++state->readbackPollStarts;
    }
    handOn();
    return true;
}

// Always configures for RGBA, so a call between packed submissions switches the targets and drops
// what is in flight.
QImage GpuOutputRenderer::renderSync(const QVideoFrame& frame, QSize size, const QJsonObject& composition,
                                     double fadeLevel, bool alpha)
{
    if (!ready() || !state->configure(size, false))
        return {};
    if (state->scene.draw({ frame, composition, fadeLevel, alpha }, {}) != GpuOutputScene::Result::Drawn)
        return {};
    // A slot outside the ring, so this picture needs no free ring slot and never appears in a
    // harvest.
    State::Slot once;
    once.alpha = alpha && noBackground(composition);
    if (!state->scene.endFlight() || !once.readback.start(state->rhi, state->scene.texture(), size)
        || once.readback.fence().wait(SyncWaitNs) != GpuGlFence::State::Signalled) {
        state->fail();
        return {};
    }
    QImage image = state->read(once);
    // Gives the caller pixels of its own and leaves the pool entry unshared, so it can be used
    // again at once.
    image.detach();
    once.readback.release();
    handOn();
    return image;
}

// Draws without any read-back; the picture leaves only as the scene's texture, through the texture
// callback.
bool GpuOutputRenderer::renderPreview(const QVideoFrame& frame, QSize size, const QJsonObject& composition,
                                      double fadeLevel, bool alpha)
{
    if (!ready() || !state->configure(size, false))
        return false;
    const GpuOutputScene::Result drawn = state->scene.draw({ frame, composition, fadeLevel, alpha }, {});
    if (drawn == GpuOutputScene::Result::Refused)
        return false;
    if (drawn == GpuOutputScene::Result::Failed || !state->scene.endFlight())
        return state->fail();
    handOn();
    return true;
}

bool GpuOutputRenderer::prepareScene(const QVideoFrame& frame, QSize size, const QJsonObject& composition)
{
    if (!ready() || !frame.isValid())
        return false;
    PlaybackDiagnostics::Scope scope(QStringLiteral("gpu.scene_preroll"), {}, 10000);
    // The callback is taken away during the draw so that the warm-up picture, drawn at full level
    // without alpha, is not shown to a viewer.
    const auto viewer = std::exchange(textureReady, nullptr);
    const bool drawn = renderPreview(frame, size, composition, 1.0, false);
    textureReady = viewer;
    return drawn;
}

QJsonObject GpuOutputRenderer::statistics() const
{
    if (!state)
        return {};
    const State& s = *state;
    QJsonObject record = s.scene.statistics();
    int staging = 0;
    for (const State::Slot& slot : s.ring)
        staging += slot.readback.allocated() ? 1 : 0;
    record.insert(QStringLiteral("ownsRhi"), context != nullptr);
    record.insert(QStringLiteral("backend"), QStringLiteral("OpenGL render-control / pixel-buffer ring"));
    record.insert(QStringLiteral("videoMemory"), gpuVideoMemory(rhi()));
    record.insert(QStringLiteral("ready"), s.ready);
    record.insert(QStringLiteral("readbackPixelFormat"), s.uyvyActive ? QStringLiteral("UYVY") : QStringLiteral("RGBA"));
    record.insert(QStringLiteral("readbackBytes"), qint64(s.readbackBytes));
    record.insert(QStringLiteral("submitted"), qint64(s.submitted));
    record.insert(QStringLiteral("delivered"), qint64(s.delivered));
    record.insert(QStringLiteral("readbackPollStarts"), qint64(s.readbackPollStarts));
    record.insert(QStringLiteral("readbackPollActive"), s.pollTimer.isActive());
    record.insert(QStringLiteral("backpressureDrops"), qint64(s.backpressureDrops));
    record.insert(QStringLiteral("staleDrops"), qint64(s.staleDrops));
    record.insert(QStringLiteral("textureAllocations"), qint64(s.scene.textureAllocations));
    record.insert(QStringLiteral("imageAllocations"), qint64(s.imageAllocations));
    record.insert(QStringLiteral("imageReuses"), qint64(s.imageReuses));
    record.insert(QStringLiteral("poolWaits"), qint64(s.poolWaits));
    record.insert(QStringLiteral("mapNotReady"), qint64(s.mapNotReady));
    // The total is in microseconds: three deliveries adding up to 24000 give a mean of 8.0 ms.
    // Zero deliveries give 0.0 and avoid the division.
    record.insert(QStringLiteral("meanLatencyMs"), s.delivered ? double(s.latencyTotalUs) / double(s.delivered) / 1000.0 : 0.0);
    record.insert(QStringLiteral("maxLatencyMs"), double(s.latencyMaxUs) / 1000.0);
    record.insert(QStringLiteral("renderMs"), double(s.scene.renderNs) / 1e6);
    record.insert(QStringLiteral("copyMs"), double(s.copyNs) / 1e6);
    record.insert(QStringLiteral("stagingAllocated"), staging);
    record.insert(QStringLiteral("stagingCapacity"), int(s.ring.size()));
    record.insert(QStringLiteral("imageCapacity"), int(s.images.size()));
    return record;
}
