/*
 * Paints the held picture with QPainter and answers requests for finished output images, along two
 * separate paths with a kept image each. On the display path a cheap picture is converted during
 * the paint, while a costly one goes to PictureConversion and the previous image of the sequence
 * stays until the result arrives. The output path composes within the call and keeps its last
 * image for a repeated request. Serial and sequence decide on the display path which result may
 * still be shown.
 */
#include "video/cpuvideocompositor.h"

#include "video/frameimage.h"
#include "video/videolayout.h"

#include <QJsonValue>
#include <QPainter>

CpuVideoCompositor::CpuVideoCompositor(VideoRole requested, VideoRole served)
    : VideoCompositor(served)
    , requested(requested)
{
}

CpuVideoCompositor::~CpuVideoCompositor() = default;

std::optional<VideoCompositor::Drawn> CpuVideoCompositor::paint(QPainter& painter, const QRectF& area)
{
    const double level = effectiveLevel();
    // Asked at level 0 as well: a costly picture is then converted ahead of its fade-up.
    const QImage image = displayImage();
    const bool visible = level > 0.0 && !image.isNull();
    VideoLayout::paint(painter, area, visible ? image : QImage(), composition(), level, false);
    if (!visible)
        return std::nullopt;
    // Names what was really drawn, which can be an older picture than the held one while a
    // conversion is under way.
    return Drawn { shownLook.serial, shownStart };
}

QImage CpuVideoCompositor::displayImage()
{
    // A new sequence drops the old image before anything else, so the early returns below cannot
    // hand out a picture of the ended one.
    if (shownValid && shownLook.sequence != sequence) {
        shownValid = false;
        shownImage = QImage();
    }
    if (!picture)
        return {};
    const PictureConversion::Look look = wantedLook();
    if (shownValid && shownLook == look)
        return shownImage;
    if (conversionCostly()) {
        // Converted on the conversion thread even at level 0, so that the picture is ready when
        // it fades up; meanwhile the newest picture of this sequence stays.
        requestConversion(look);
        return shownImage;
    }
    // Nothing is converted on the GUI thread while the picture cannot be seen.
    if (effectiveLevel() <= 0.0)
        return {};
    // Image, look and start time change together here and in converted(), because paint() reports
    // the look and start as those of the image.
    shownImage = displayedImage();
    shownLook = look;
    shownStart = picture->startTime;
    shownValid = true;
    return shownImage;
}

// Everything that changes the displayed image goes into the look, so a step of a crossfade counts
// as a new one even though the picture's serial stays the same. Needs a held picture.
PictureConversion::Look CpuVideoCompositor::wantedLook() const
{
    PictureConversion::Look look;
    look.serial = picture->serial;
    look.sequence = sequence;
    look.crossfade = outgoingFrame.isValid();
    look.outgoingStart = outgoingFrame.startTime();
    look.progress = blendProgress;
    look.fadeLevel = fadeLevel;
    look.outgoingLevel = outgoingLevel;
    return look;
}

// A picture that is already converted costs nothing more, but a costly outgoing frame still sends
// the crossfade to the conversion thread. Needs a held picture.
bool CpuVideoCompositor::conversionCostly() const
{
    return (!picture->converted && FrameImage::costly(picture->frame))
        || (outgoingFrame.isValid() && FrameImage::costly(outgoingFrame));
}

void CpuVideoCompositor::requestConversion(const PictureConversion::Look& look)
{
    // Repaints while the same look is being converted must not queue it again.
    if (requestPending && requestedLook == look)
        return;
    if (!conversion)
        conversion = std::make_unique<PictureConversion>([this](const PictureConversion::Result& result) { converted(result); });
    PictureConversion::Request request;
    request.look = look;
    request.startTime = picture->startTime;
    // An image already converted is passed on as it is; only a raw frame has to be converted
    // first, and its result can then be stored on the picture.
    if (picture->converted)
        request.image = picture->image;
    else
        request.frame = picture->frame;
    request.outgoing = outgoingFrame;
    conversion->request(std::move(request));
    requestedLook = look;
    requestPending = true;
}

void CpuVideoCompositor::converted(const PictureConversion::Result& result)
{
    // A late result for an earlier look leaves the newer request marked as pending.
    if (result.look == requestedLook)
        requestPending = false;
    // Nothing of a sequence that has ended is shown, nor anything older than what shows.
    if (result.look.sequence != sequence)
        return;
    // Comes before the check on what shows, so the conversion is kept even if its look is not
    // displayed. The serial must match, or the image would be stored on a different picture.
    if (result.fromFrame && picture && picture->serial == result.look.serial && !picture->converted)
        storeConversion(result.converted);
    // Equal serials pass, since the steps of a crossfade share one: with 7 showing, a result for 6
    // is dropped and another for 7 replaces the image.
    if (shownValid && result.look.serial < shownLook.serial)
        return;
    shownLook = result.look;
    shownStart = result.startTime;
    shownImage = result.shown;
    shownValid = true;
    changed();
}

bool CpuVideoCompositor::requestMatches(quint64 serial, QSize size, const QJsonObject& record, double fade,
                                        bool alpha) const
{
    // The sign is tested before the cast, because -1 stands for no kept request and would turn
    // into a huge valid serial as quint64.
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
    // A token of another generation discards the kept image, so the first request of that
    // generation is composed anew.
    if (token.generation != outputGeneration)
        invalidateOutput(token.generation);
    const QImage image = outputImage(size, requestedComposition, fade, alpha);
    // The callback runs before this call returns, also when the kept image answers; a null image
    // is not reported.
    if (!image.isNull() && onOutput)
        onOutput(image, token, 0);
}

QImage CpuVideoCompositor::outputImage(QSize size, const QJsonObject& requestedComposition, double fade, bool alpha)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    // Requests are compared in normalised form, so records that normalise alike share the kept
    // image.
    const QJsonObject record = normalised(requestedComposition);
    const quint64 serial = heldSerial();
    // A named crossfade picture counts as the GPU renderer's transition cache counts it: a hit
    // when the kept picture answers, a miss when it is composed anew.
    const bool transition = outgoingFrame.isValid() && !transitionKey.isEmpty();
    if (requestMatches(serial, size, record, fade, alpha) && !lastOutputImage.isNull()) {
        transitionHits += transition ? 1 : 0;
        return lastOutputImage;
    }
    transitionMisses += transition ? 1 : 0;
    // During a crossfade the level moves from the outgoing picture's to the requested fade: with
    // fade 1.0, outgoing level 0.4 and progress 0.25 it is 0.25 + 0.75 * 0.4 = 0.55.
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
    // Reports the role that was asked for, whereas the entries around it go by the role served;
    // the two can differ.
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
    statistics.insert(QStringLiteral("native"), QJsonObject { { "transitionCacheHits", qint64(transitionHits) },
                                                              { "transitionCacheMisses", qint64(transitionMisses) } });
    statistics.insert(QStringLiteral("sharedOutputPreview"), false);
    return statistics;
}
