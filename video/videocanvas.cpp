#include "video/videocanvas.h"

#include "video/frameimage.h"
#include "video/videolayout.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <QVariant>
#include <QVideoSink>

#include <algorithm>

quint64 VideoCanvas::serial = 0;

VideoCanvas::VideoCanvas(QWidget* parent, Qt::WindowFlags flags, bool controllerPreview, bool independentMonitor,
                         bool ownedOutputRhi)
    : QWidget(parent, flags)
    , sink(new QVideoSink(this))
    , mailbox(std::make_shared<Mailbox>())
    , independentMonitor(independentMonitor)
    , ownedOutputRhi(ownedOutputRhi)
    , controllerPreview(controllerPreview)
{
    mailbox->canvas = this;
    setMinimumSize(100, 80);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Direct: the post runs on the decoding thread and only stores the frame.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, sink,
                     [box = mailbox](const QVideoFrame& frame) { post(box, frame); }, Qt::DirectConnection);
    if (QCoreApplication::instance()->property("gpuVideoEnabled").toBool())
        enableGpuRendering();
}

VideoCanvas::~VideoCanvas()
{
    {
        QMutexLocker lock(&mailbox->mutex);
        mailbox->canvas = nullptr;
        mailbox->latest = QVideoFrame();
    }
    sink->setRhi(nullptr);
    shutdownGpu();
}

void VideoCanvas::post(const std::shared_ptr<Mailbox>& mailbox, const QVideoFrame& frame)
{
    QMutexLocker lock(&mailbox->mutex);
    if (!mailbox->canvas)
        return;
    mailbox->latest = frame;
    if (mailbox->pending)
        return; // the hand-over on its way takes this newer frame
    mailbox->pending = true;
    QMetaObject::invokeMethod(mailbox->canvas, [box = mailbox] { take(box); }, Qt::QueuedConnection);
}

void VideoCanvas::take(const std::shared_ptr<Mailbox>& mailbox)
{
    VideoCanvas* owner = nullptr;
    QVideoFrame frame;
    {
        QMutexLocker lock(&mailbox->mutex);
        owner = mailbox->canvas;
        frame = std::exchange(mailbox->latest, QVideoFrame());
        mailbox->pending = false;
    }
    if (owner)
        owner->acceptFrame(frame);
}

void VideoCanvas::acceptFrame(const QVideoFrame& frame)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (frame.isValid()) {
        auto held = std::make_shared<Picture>();
        held->frame = frame;
        held->startTime = frame.startTime();
        held->serial = ++serial;
        picture = std::move(held);
        ++acceptedFrames;
    } else {
        picture.reset();
    }
    updateGpuFrame();
    update();
    if (onFrame)
        onFrame(frame);
}

bool VideoCanvas::hasFrame() const
{
    return picture && (picture->frame.isValid() || !picture->image.isNull());
}

QImage VideoCanvas::currentImage()
{
    if (!picture)
        return {};
    if (!picture->converted) {
        picture->image = FrameImage::convert(picture->frame);
        picture->frame = QVideoFrame();
        ++picture->conversions;
        picture->converted = true;
        ++imageConversions;
    }
    return picture->image;
}

double VideoCanvas::effectiveLevel() const
{
    if (!outgoingFrame.isValid())
        return fadeLevel;
    return fadeLevel * blendProgress + (1.0 - blendProgress) * outgoingLevel;
}

QImage VideoCanvas::displayedImage()
{
    const QImage base = currentImage();
    if (!outgoingFrame.isValid() || base.isNull())
        return base;
    QImage out = FrameImage::convert(outgoingFrame).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull() && out.size() != base.size())
        out = out.scaled(base.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage result(base.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return base;
    result.fill(Qt::transparent);
    const double p = blendProgress;
    const double total = std::max(effectiveLevel(), 0.00001);
    QPainter painter(&result);
    painter.setOpacity((1.0 - p) * outgoingLevel / total);
    painter.drawImage(0, 0, out);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(p * fadeLevel / total);
    painter.drawImage(0, 0, base);
    painter.end();
    return result;
}

void VideoCanvas::copyFrameFrom(const VideoCanvas& other)
{
    if (other.picture && other.picture != picture)
        ++acceptedFrames;
    picture = other.picture;
    setBlendFrame(other.outgoingFrame, other.blendProgress, other.transitionKey, other.outgoingLevel);
    updateGpuFrame();
    update();
}

const QJsonObject& VideoCanvas::normalised(const QJsonObject& record)
{
    if (!compositionNormalised || record != lastComposition) {
        lastComposition = record;
        normalisedComposition = VideoLayout::normalise(record);
        compositionNormalised = true;
    }
    return normalisedComposition;
}

void VideoCanvas::setComposition(const QJsonObject& record, QSize size)
{
    const QJsonObject& clean = normalised(record);
    if (clean == composition && size == canvasSize)
        return;
    composition = clean;
    canvasSize = size;
    update();
}

bool VideoCanvas::framePrepared(const QVideoFrame& frame) const
{
    if (!frame.isValid() || !picture)
        return false;
    if (picture->frame == frame)
        return true;
    if (!picture->converted)
        return false;
    // A converted picture has released its frame, so only the start time can tell.
    return picture->startTime == frame.startTime();
}

void VideoCanvas::setBlendFrame(const QVideoFrame& outgoing, double progress, const QString& key, double level)
{
    const bool unchanged = level == outgoingLevel && key == transitionKey
        && outgoing.isValid() == outgoingFrame.isValid() && outgoing.startTime() == outgoingFrame.startTime()
        && progress == blendProgress;
    if (unchanged)
        return;
    transitionKey = key;
    outgoingLevel = level;
    outgoingFrame = outgoing;
    blendProgress = progress;
    lastRequestSerial = -1;
    forwardBlendFrame();
    update();
}

QRectF VideoCanvas::pictureArea() const
{
    const QRectF whole(0, 0, width(), height());
    if (canvasSize.width() < 0 || canvasSize.height() < 0)
        return whole;
    if (canvasSize.isEmpty())
        return QRectF(whole.center(), QSizeF(0, 0));
    const QSizeF fitted = QSizeF(canvasSize).scaled(whole.size(), Qt::KeepAspectRatio);
    return QRectF((whole.width() - fitted.width()) / 2.0, (whole.height() - fitted.height()) / 2.0,
                  fitted.width(), fitted.height());
}

void VideoCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect whole = rect();
    painter.fillRect(whole, Qt::black);
    if (ownedOutputRhi)
        return; // an off-screen renderer is never looked at
    if (monitorReady()) {
        updateGpuComposition();
        return;
    }
    if (controllerPreviewRendering()) {
        if (!controllerImage.isNull()) {
            const QSizeF fitted = QSizeF(controllerImage.size()).scaled(QSizeF(whole.size()), Qt::KeepAspectRatio);
            const QRectF area(QPointF((whole.width() - fitted.width()) / 2.0, (whole.height() - fitted.height()) / 2.0), fitted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(area, controllerImage);
        }
        scheduleControllerPreview();
        return;
    }
    if (!gpuReady()) {
        paintOnCpu(painter);
        return;
    }
    updateGpuComposition();
}

void VideoCanvas::paintOnCpu(QPainter& painter)
{
    const double level = effectiveLevel();
    // Nothing is converted while the picture cannot be seen.
    const QImage image = picture && level > 0.0 ? displayedImage() : QImage();
    VideoLayout::paint(painter, pictureArea(), image, composition, level, false);
    if (picture && !image.isNull() && level > 0.0 && picture->serial != lastPaintedSerial) {
        ++previewPaints;
        lastPaintedSerial = picture->serial;
        if (onPainted)
            onPainted(picture->startTime);
    }
}

void VideoCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGpuComposition();
}

void VideoCanvas::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateGpuFrame();
}
