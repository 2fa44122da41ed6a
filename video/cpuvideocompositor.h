#pragma once

#include "video/videocompositor.h"

// The CPU painter: composes with QPainter and the layout painter, synchronously. Output images
// are delivered inside `requestOutput` with latency 0 and cached until an input changes.
class CpuVideoCompositor : public VideoCompositor
{
public:
    // `requested` is the role the owner asked for; `served` what this compositor stands in for
    // (Plain when a GPU back end was asked for and is missing).
    CpuVideoCompositor(VideoRole requested, VideoRole served);

    bool paint(QPainter& painter, const QRectF& area) override;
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
    const VideoRole requested;
    QSize lastRequestSize{-1, -1};
    QJsonObject lastRequestComposition;
    double lastRequestFade = -1.0;
    bool lastRequestAlpha = false;
};
