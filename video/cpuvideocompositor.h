#pragma once

#include "video/pictureconversion.h"
#include "video/videocompositor.h"

#include <memory>

// The CPU painter: composes with QPainter and the layout painter. Output images are composed
// synchronously, delivered inside `requestOutput` with latency 0 and cached until an input
// changes. A display paints without converting a decoded frame on the GUI thread: such a
// picture (and a crossfade over such an outgoing frame) is converted on the compositor's picture
// conversion thread, ahead even while the picture's level is still 0, and the display keeps
// showing the newest picture of the same sequence until the new one is ready and repaints then.
// Pictures whose pixels an image holds as they are convert at once.
class CpuVideoCompositor : public VideoCompositor
{
public:
    // `requested` is the role the owner asked for; `served` what this compositor stands in for
    // (Plain when a GPU back end was asked for and is missing).
    CpuVideoCompositor(VideoRole requested, VideoRole served);

    ~CpuVideoCompositor() override;

    std::optional<Drawn> paint(QPainter& painter, const QRectF& area) override;
    void requestOutput(QSize size, const QJsonObject& composition, double fade, bool alpha,
                       const GpuOutputToken& token) override;
    void invalidateOutput(quint64 generation) override;
    QImage outputImage(QSize size, const QJsonObject& composition, double fade, bool alpha) override;
    QJsonObject outputStatistics() const override;

protected:
    bool requestMatches(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha) const;
    void recordRequest(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha);

    QImage lastOutputImage;

private:
    // What a display shows now: the held picture as it should look, or while that is being
    // converted, the newest picture of the same sequence.
    QImage displayImage();
    PictureConversion::Look wantedLook() const;
    bool conversionCostly() const;
    void requestConversion(const PictureConversion::Look& look);
    void converted(const PictureConversion::Result& result);

    const VideoRole requested;
    // The image last painted on a display and how it looked; dropped when a new sequence begins.
    PictureConversion::Look shownLook;
    qint64 shownStart = -1;
    QImage shownImage;
    bool shownValid = false;
    PictureConversion::Look requestedLook;
    bool requestPending = false;
    // Started on the first picture that is costly to convert.
    std::unique_ptr<PictureConversion> conversion;
    QSize lastRequestSize{-1, -1};
    QJsonObject lastRequestComposition;
    double lastRequestFade = -1.0;
    bool lastRequestAlpha = false;
    // Crossfade output pictures answered by the kept picture, and composed anew.
    quint64 transitionHits = 0;
    quint64 transitionMisses = 0;
};
