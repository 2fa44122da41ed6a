// Output images of a canvas for the senders, the window's output path and the measurements.
#include "video/videocanvas.h"

#include "video/videolayout.h"

#include <QJsonValue>

// Serial 0 stands for no held picture, so a request made without one still has a key to be
// remembered by.
quint64 VideoCanvas::heldSerial() const
{
    return picture ? picture->serial : 0;
}

bool VideoCanvas::requestMatches(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha) const
{
    // The sign is tested before the cast because -1 marks that no request is remembered, and as an
    // unsigned number it would become a huge serial. The fade is compared exactly, so the
    // slightest change composes a new image.
    return lastRequestSerial >= 0 && quint64(lastRequestSerial) == serial && lastRequestSize == size
        && lastRequestComposition == record && lastRequestFade == fade && lastRequestAlpha == alpha;
}

// `record` has to be the normalised composition, since outputImage() compares that form with it.
void VideoCanvas::recordRequest(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha)
{
    lastRequestSerial = qint64(serial);
    lastRequestSize = size;
    lastRequestComposition = record;
    lastRequestFade = fade;
    lastRequestAlpha = alpha;
}

// Forgets the remembered request together with its image, so the next outputImage() call composes
// anew even for identical arguments.
void VideoCanvas::invalidateOutput(quint64 generation)
{
    outputGeneration = generation;
    lastRequestSerial = -1;
    lastOutputImage = QImage();
}

void VideoCanvas::requestOutput(QSize size, const QJsonObject& requested, double fade, bool alpha,
                                const GpuOutputToken& token)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // A new generation must drop the remembered image before outputImage() runs, or a picture
    // composed under the previous generation could be delivered with the new token.
    if (token.generation != outputGeneration)
        invalidateOutput(token.generation);
    // A ready GPU renderer would take the request here and deliver later; without one the
    // image is composed synchronously and delivered at once.
    const QImage image = outputImage(size, requested, fade, alpha);
    // The token goes back unchanged with its image, so the receiver can tell which request was
    // answered. A null image is not delivered.
    if (!image.isNull() && onOutput)
        onOutput(image, token, 0);
}

QImage VideoCanvas::outputImage(QSize size, const QJsonObject& requested, double fade, bool alpha)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    const QJsonObject record = normalised(requested);
    const quint64 serial = heldSerial();
    // The null check matters because an empty result is recorded as well; it is composed again on
    // the next call instead of being returned from memory.
    if (requestMatches(serial, size, record, fade, alpha) && !lastOutputImage.isNull())
        return lastOutputImage;
    // During a crossfade the level moves from the outgoing picture's to the requested fade. With
    // fade 0.8, progress 0.25 and outgoing level 0.4 it is 0.8 * 0.25 + 0.75 * 0.4 = 0.5; at
    // progress 1 it equals the fade.
    const double level = outgoingFrame.isValid() ? fade * blendProgress + (1.0 - blendProgress) * outgoingLevel : fade;
    const QImage image = VideoLayout::raster(displayedImage(), size.width(), size.height(), level, record, alpha);
    recordRequest(serial, size, record, fade, alpha);
    lastOutputImage = image;
    return image;
}

QJsonObject VideoCanvas::outputStatistics() const
{
    QJsonObject statistics;
    statistics.insert(QStringLiteral("ownedOutputRhi"), ownedOutputRhi);
    statistics.insert(QStringLiteral("monitorRequestedThreaded"), independentMonitor);
    statistics.insert(QStringLiteral("controllerRasterPreview"), controllerPreview);
    statistics.insert(QStringLiteral("controllerRhiReady"), controllerPreview && controllerRendererReady());
    // Counters are cast because QJsonValue has no constructor for unsigned 64-bit integers.
    statistics.insert(QStringLiteral("controllerPreviewReadbacks"), qint64(controllerReadbacks));
    statistics.insert(QStringLiteral("controllerScenePrepared"), controllerScenePrepared);
    statistics.insert(QStringLiteral("controllerPreviewWidth"), controllerImage.isNull() ? 0 : controllerImage.width());
    statistics.insert(QStringLiteral("controllerPreviewHeight"), controllerImage.isNull() ? 0 : controllerImage.height());
    statistics.insert(QStringLiteral("hiddenPreviewSkips"), qint64(hiddenPreviewSkips));
    statistics.insert(QStringLiteral("nativePreviewRenders"), qint64(nativePreviewRenders));
    statistics.insert(QStringLiteral("readbacks"), qint64(readbacks));
    // Times are summed in nanoseconds and reported in milliseconds: 2500000 becomes 2.5.
    statistics.insert(QStringLiteral("readbackMs"), double(readbackNs) / 1000000.0);
    statistics.insert(QStringLiteral("formatMs"), double(formatNs) / 1000000.0);
    // Without a monitor or preview surface there is no renderer to describe.
    statistics.insert(QStringLiteral("renderer"), QJsonObject());
    // Constant entries keep these keys present, so a reader of the statistics finds them without a
    // special case.
    statistics.insert(QStringLiteral("native"), QJsonObject());
    statistics.insert(QStringLiteral("sharedOutputPreview"), false);
    return statistics;
}
