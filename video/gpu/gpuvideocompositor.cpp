/*
 * Routes output requests to a GPU renderer and falls back to the CPU base class when that renderer
 * is not ready. requestOutput() submits work whose image arrives later through deliver(), while
 * outputImage() waits for its image. Both normalise the composition and compare it with the last
 * recorded request, then hand over the blend frame and cache key before rendering. The generation
 * in the token ties an image to the output it was asked for.
 */
#include "video/gpu/gpuvideocompositor.h"

#include "video/gpu/gpuoutputrenderer.h"
#include "video/gpu/gpuscene.h"

#include <QElapsedTimer>

GpuVideoCompositor::GpuVideoCompositor()
    : CpuVideoCompositor(VideoRole::Output, VideoRole::Output)
    , renderer(std::make_unique<GpuOutputRenderer>())
{
    renderer->imageReady = [this](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
        deliver(image, token, latencyUs);
    };
}

GpuVideoCompositor::~GpuVideoCompositor()
{
    // Detaches the callback, which captures `this`, so that the renderer cannot call into a
    // half-destroyed compositor while it goes down.
    renderer->imageReady = nullptr;
}

bool GpuVideoCompositor::rendererReady() const
{
    return renderer->ready();
}

void GpuVideoCompositor::deliver(const QImage& image, const GpuOutputToken& token, qint64 latencyUs)
{
    // An image may come back after the output moved on to another generation; it is dropped
    // without being counted.
    if (token.generation != outputGeneration)
        return;
    // Every picture of the current generation that came back from the GPU counts, whether or
    // not someone takes it: the count says what the renderer delivered on this path.
    ++readbacks;
    if (!onOutput)
        return;
    // The receiver may drop this compositor: call a copy of the callable.
    const auto output = onOutput;
    output(image, token, latencyUs);
}

void GpuVideoCompositor::invalidateOutput(quint64 generation)
{
    CpuVideoCompositor::invalidateOutput(generation);
    renderer->invalidate(generation);
}

void GpuVideoCompositor::requestOutput(QSize size, const QJsonObject& composition, double fade, bool alpha,
                                       const GpuOutputToken& token)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // A new generation has to reach the base class and the renderer before anything is submitted
    // under it.
    if (token.generation != outputGeneration)
        invalidateOutput(token.generation);
    if (!renderer->ready()) {
        CpuVideoCompositor::requestOutput(size, composition, fade, alpha, token);
        return;
    }
    const QJsonObject record = normalised(composition);
    const quint64 serial = heldSerial();
    if (requestMatches(serial, size, record, fade, alpha))
        return;
    // State of the coming submission: set after the repeat check and before submit(), so the
    // render uses the current crossfade.
    renderer->setBlendFrame(outgoingFrame, blendProgress, outgoingLevel);
    renderer->setTransitionCacheKey(transitionKey);
    // The submission delivers finished pictures first; their receiver may drop this compositor.
    const std::weak_ptr<int> alive = lifetime;
    const bool submitted = renderer->submit(frames.of(*this), size, record, fade, alpha, token, packedOutput);
    // Once the compositor is gone no member may be touched, not even to record the request;
    // `alive` is a local and stays readable.
    if (alive.expired())
        return;
    if (submitted) {
        // Recorded only when accepted. A skipped request stays unrecorded, so asking again with
        // the same values is not mistaken for a repeat.
        recordRequest(serial, size, record, fade, alpha);
        return;
    }
    // A full read-back ring skips this request; a renderer that failed hands over to the CPU.
    if (!renderer->ready())
        CpuVideoCompositor::requestOutput(size, composition, fade, alpha, token);
}

QImage GpuVideoCompositor::outputImage(QSize size, const QJsonObject& composition, double fade, bool alpha)
{
    if (!renderer->ready() || size.width() <= 0 || size.height() <= 0)
        return CpuVideoCompositor::outputImage(size, composition, fade, alpha);
    const QJsonObject record = normalised(composition);
    const quint64 serial = heldSerial();
    // A matching request alone is not enough: requestOutput() records requests too, without
    // storing an image here.
    if (requestMatches(serial, size, record, fade, alpha) && !lastOutputImage.isNull())
        return lastOutputImage;
    renderer->setBlendFrame(outgoingFrame, blendProgress, outgoingLevel);
    renderer->setTransitionCacheKey(transitionKey);
    QElapsedTimer timer;
    timer.start();
    const QImage image = renderer->renderSync(frames.of(*this), size, record, fade, alpha);
    // Counts the whole synchronous render, including one that returns no image and ends on the
    // CPU.
    readbackNs += timer.nsecsElapsed();
    if (image.isNull())
        return CpuVideoCompositor::outputImage(size, composition, fade, alpha);
    ++readbacks;
    recordRequest(serial, size, record, fade, alpha);
    lastOutputImage = image;
    return image;
}

QJsonObject GpuVideoCompositor::outputStatistics() const
{
    QJsonObject statistics = CpuVideoCompositor::outputStatistics();
    statistics.insert(QStringLiteral("ownedOutputRhi"), renderer->ready());
    statistics.insert(QStringLiteral("readbacks"), qint64(readbacks));
    statistics.insert(QStringLiteral("readbackMs"), double(readbackNs) / 1e6);
    statistics.insert(QStringLiteral("native"), renderer->statistics());
    return statistics;
}
