#include "video/videocanvas.h"

#include <QPainter>
#include <QThread>

VideoCanvas::VideoCanvas(VideoRole role, QWidget* parent, Qt::WindowFlags flags)
    : VideoCanvas(createVideoCompositor(role), parent, flags)
{
}

VideoCanvas::VideoCanvas(std::shared_ptr<VideoCompositor> compositor, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , shown(std::move(compositor))
    , input([this](const QVideoFrame& frame) { shown->acceptFrame(frame); })
{
    setMinimumSize(100, 80);
    setAttribute(Qt::WA_OpaquePaintEvent);
    shown->onChanged = [this] {
        Q_ASSERT(QThread::currentThread() == thread());
        update();
    };
}

VideoCanvas::~VideoCanvas()
{
    shown->onChanged = nullptr;
}

QRectF VideoCanvas::pictureArea() const
{
    const QRectF whole(0, 0, width(), height());
    const QSize canvasSize = shown->canvasSize();
    if (canvasSize.width() < 0 || canvasSize.height() < 0)
        return whole;
    if (canvasSize.isEmpty())
        return QRectF(whole.center(), QSizeF(0, 0));
    const QSizeF fitted = QSizeF(canvasSize).scaled(whole.size(), Qt::KeepAspectRatio);
    return QRectF((whole.width() - fitted.width()) / 2.0, (whole.height() - fitted.height()) / 2.0,
                  fitted.width(), fitted.height());
}

void VideoCanvas::setOutputPreviewEnabled(bool enabled)
{
    outputPreviewEnabled = enabled;
}

bool VideoCanvas::prepareControllerScene(const QVideoFrame&, const QJsonObject&)
{
    // Warming the controller scene needs the controller's GPU renderer; the CPU painter has
    // nothing to warm.
    return false;
}

void VideoCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (shown->role() == VideoRole::Output)
        return; // an off-screen renderer is never looked at
    if (!shown->paint(painter, pictureArea()))
        return;
    const auto& picture = shown->heldPicture();
    if (picture->serial == lastPaintedSerial)
        return;
    ++previewPaints;
    lastPaintedSerial = picture->serial;
    if (onPainted)
        onPainted(picture->startTime);
}
