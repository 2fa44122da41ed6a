#include "video/cpuvideocompositor.h"

#include "video/videolayout.h"

#include <QJsonValue>
#include <QPainter>

CpuVideoCompositor::CpuVideoCompositor(VideoRole requested, VideoRole served)
    : VideoCompositor(served)
    , requested(requested)
{
}

bool CpuVideoCompositor::paint(QPainter& painter, const QRectF& area)
{
    const double level = effectiveLevel();
    // Nothing is converted while the picture cannot be seen.
    const QImage image = picture && level > 0.0 ? displayedImage() : QImage();
    VideoLayout::paint(painter, area, image, composition(), level, false);
    return picture && !image.isNull() && level > 0.0;
}

bool CpuVideoCompositor::requestMatches(quint64 serial, QSize size, const QJsonObject& record, double fade,
                                        bool alpha) const
{
    return lastRequestSerial >= 0 && quint64(lastRequestSerial) == serial && lastRequestSize == size
        && lastRequestComposition == record && lastRequestFade == fade && lastRequestAlpha == alpha;
}

void CpuVideoCompositor::recordRequest(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha)
{
    lastRequestSerial = qint64(serial);
    lastRequestSize = size;
    lastRequestComposition = record;
    lastRequestFade = fade;
    lastRequestAlpha = alpha;
}

void CpuVideoCompositor::invalidateOutput(quint64 generation)
{
    outputGeneration = generation;
    lastRequestSerial = -1;
    lastOutputImage = QImage();
}

void CpuVideoCompositor::requestOutput(QSize size, const QJsonObject& requestedComposition, double fade, bool alpha,
                                       const GpuOutputToken& token)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    if (token.generation != outputGeneration)
        invalidateOutput(token.generation);
    const QImage image = outputImage(size, requestedComposition, fade, alpha);
    if (!image.isNull() && onOutput)
        onOutput(image, token, 0);
}

QImage CpuVideoCompositor::outputImage(QSize size, const QJsonObject& requestedComposition, double fade, bool alpha)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    const QJsonObject record = normalised(requestedComposition);
    const quint64 serial = heldSerial();
    if (requestMatches(serial, size, record, fade, alpha) && !lastOutputImage.isNull())
        return lastOutputImage;
    const double level = outgoingFrame.isValid() ? fade * blendProgress + (1.0 - blendProgress) * outgoingLevel : fade;
    const QImage image = VideoLayout::raster(displayedImage(), size.width(), size.height(), level, record, alpha);
    recordRequest(serial, size, record, fade, alpha);
    lastOutputImage = image;
    return image;
}

QJsonObject CpuVideoCompositor::outputStatistics() const
{
    const bool controllerPreview = role() == VideoRole::ControllerPreview;
    QJsonObject statistics;
    statistics.insert(QStringLiteral("ownedOutputRhi"), role() == VideoRole::Output);
    statistics.insert(QStringLiteral("monitorRequestedThreaded"), requested == VideoRole::Monitor);
    statistics.insert(QStringLiteral("controllerRasterPreview"), controllerPreview);
    // The CPU painter has no renderer of its own: nothing read back, nothing on a GPU surface.
    statistics.insert(QStringLiteral("controllerRhiReady"), false);
    statistics.insert(QStringLiteral("controllerPreviewReadbacks"), 0);
    statistics.insert(QStringLiteral("controllerScenePrepared"), false);
    statistics.insert(QStringLiteral("controllerPreviewWidth"), 0);
    statistics.insert(QStringLiteral("controllerPreviewHeight"), 0);
    statistics.insert(QStringLiteral("hiddenPreviewSkips"), 0);
    statistics.insert(QStringLiteral("nativePreviewRenders"), 0);
    statistics.insert(QStringLiteral("readbacks"), 0);
    statistics.insert(QStringLiteral("readbackMs"), 0.0);
    statistics.insert(QStringLiteral("formatMs"), 0.0);
    statistics.insert(QStringLiteral("renderer"), displayStatistics ? displayStatistics() : QJsonObject());
    statistics.insert(QStringLiteral("native"), QJsonObject());
    statistics.insert(QStringLiteral("sharedOutputPreview"), false);
    return statistics;
}
