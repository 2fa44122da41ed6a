#include "video/gpu/gpucontrollercompositor.h"

#include "video/gpu/gpuoutputrenderer.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// A small black picture in the planar format that decoders hand over most often.
QVideoFrame warmUpFrame()
{
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_YUV420P));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    std::memset(frame.bits(0), 16, size_t(frame.mappedBytes(0)));
    std::memset(frame.bits(1), 128, size_t(frame.mappedBytes(1)));
    std::memset(frame.bits(2), 128, size_t(frame.mappedBytes(2)));
    frame.unmap();
    return frame;
}

}

GpuControllerCompositor::GpuControllerCompositor()
    : CpuVideoCompositor(VideoRole::ControllerPreview, VideoRole::ControllerPreview)
    , renderer(std::make_unique<GpuOutputRenderer>())
{
    renderer->imageReady = [this](const QImage& delivered, const GpuOutputToken& token, qint64) {
        deliver(delivered, token);
    };
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { render(); });
    // The scene, its pipelines and the frame converter are made now, with the window, so that
    // the first picture after a GO does not stall the GUI thread for them.
    renderer->prepareScene(warmUpFrame(), MaximumImage, {});
}

GpuControllerCompositor::~GpuControllerCompositor()
{
    renderer->imageReady = nullptr;
    // Frames may carry textures of the renderer's QRhi, which goes with the renderer.
    picture.reset();
    outgoingFrame = QVideoFrame();
}

bool GpuControllerCompositor::rendererReady() const
{
    return renderer->ready();
}

QRhi* GpuControllerCompositor::renderRhi() const
{
    return renderer->rhi();
}

QSize GpuControllerCompositor::imageSize(QSize source)
{
    const QSize fitted = source.scaled(MaximumImage, Qt::KeepAspectRatio);
    return { std::max(1, fitted.width()), std::max(1, fitted.height()) };
}

GpuControllerCompositor::Rendered GpuControllerCompositor::wanted() const
{
    const QSize configured = canvasSize();
    const QSize source = configured.width() >= 0 && configured.height() >= 0 ? configured : shownArea;
    return { { heldSerial(), imageSize(source), composition(), outgoingFrame, fadeLevel, blendProgress, outgoingLevel },
             outputGeneration };
}

// A large picture in processor memory costs the renderer a full upload per render.
int GpuControllerCompositor::intervalMs()
{
    const QVideoFrame frame = frames.of(*this);
    const bool largeCpuFrame = frame.handleType() == QVideoFrame::NoHandle && frame.width() > LargeCpuFrameWidth;
    return largeCpuFrame ? LargeCpuFrameIntervalMs : IntervalMs;
}

// The next render, as soon as the interval since the last submission allows.
void GpuControllerCompositor::schedule()
{
    if (timer.isActive() || !picture || !renderer->ready() || wanted() == rendered)
        return;
    const qint64 since = sinceSubmission.isValid() ? sinceSubmission.elapsed() : qint64(IntervalMs);
    timer.start(int(std::max<qint64>(0, intervalMs() - since)));
}

void GpuControllerCompositor::render()
{
    if (!picture || !renderer->ready())
        return;
    const Rendered now = wanted();
    if (now == rendered)
        return;
    renderer->setBlendFrame(outgoingFrame, blendProgress, outgoingLevel);
    renderer->setTransitionCacheKey(transitionKey);
    sinceSubmission.start();
    // The media time of the token carries the picture's serial: the delivery keeps only images
    // of pictures at least as new as the one shown.
    const GpuOutputToken token { qint64(now.picture.serial), outputGeneration, 0, 0 };
    if (renderer->submit(frames.of(*this), now.picture.size, now.picture.composition, fadeLevel, false, token, false)) {
        rendered = now;
        submitted[nextSubmitted] = { picture->serial, picture->startTime };
        nextSubmitted = (nextSubmitted + 1) % submitted.size();
        return;
    }
    if (renderer->ready()) {
        schedule(); // the read-back ring was full: the next interval tries again
        return;
    }
    // The renderer has failed for good: the canvas paints on the processor from now on.
    VideoCompositor::changed();
}

void GpuControllerCompositor::deliver(const QImage& delivered, const GpuOutputToken& token)
{
    const quint64 serial = quint64(token.mediaTimeUs);
    if (token.generation != outputGeneration || !picture || serial < imagePicture.serial)
        return;
    imagePicture = { serial, -1 };
    for (const Drawn& inFlight : submitted) {
        if (inFlight.serial == serial)
            imagePicture = inFlight;
    }
    image = delivered;
    ++readbacks;
    VideoCompositor::changed();
}

void GpuControllerCompositor::dropImage()
{
    image = QImage();
    imagePicture.startTime = -1; // its serial stays: no older image may show after this
    rendered = Rendered();
    renderer->invalidate(++outputGeneration);
}

void GpuControllerCompositor::changed()
{
    // Without a picture nothing of the old one may show again, also not an image still in flight.
    if (!picture && (!image.isNull() || rendered.picture.serial != 0))
        dropImage();
    VideoCompositor::changed();
}

void GpuControllerCompositor::invalidateOutput(quint64 generation)
{
    CpuVideoCompositor::invalidateOutput(generation);
    renderer->invalidate(generation);
    // What was in flight for the old generation is dropped: the preview renders again.
    rendered = Rendered();
    VideoCompositor::changed();
}

std::optional<VideoCompositor::Drawn> GpuControllerCompositor::paint(QPainter& painter, const QRectF& area)
{
    if (!renderer->ready())
        return CpuVideoCompositor::paint(painter, area);
    shownArea = area.size().toSize();
    if (picture && !image.isNull()) {
        const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(fitted.width() / 2.0, fitted.height() / 2.0), fitted);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        painter.restore();
    }
    schedule();
    if (!picture || image.isNull())
        return std::nullopt;
    return imagePicture;
}

// Warm once the preview has rendered or is about to: a warm-up now would rebuild the renderer's
// targets under a read-back still in flight.
bool GpuControllerCompositor::prepareScene(const QVideoFrame& frame, const QJsonObject& record)
{
    if (scenePrepared || !frame.isValid())
        return false;
    if (timer.isActive() || readbacks != 0 || rendered.picture.serial != 0) {
        scenePrepared = true;
        return true;
    }
    scenePrepared = renderer->prepareScene(frame, MaximumImage, normalised(record));
    return scenePrepared;
}

QJsonObject GpuControllerCompositor::outputStatistics() const
{
    QJsonObject statistics = CpuVideoCompositor::outputStatistics();
    statistics.insert(QStringLiteral("controllerRhiReady"), renderer->ready());
    statistics.insert(QStringLiteral("controllerPreviewReadbacks"), qint64(readbacks));
    statistics.insert(QStringLiteral("controllerScenePrepared"), scenePrepared);
    statistics.insert(QStringLiteral("controllerPreviewWidth"), image.width());
    statistics.insert(QStringLiteral("controllerPreviewHeight"), image.height());
    statistics.insert(QStringLiteral("native"), renderer->statistics());
    return statistics;
}
