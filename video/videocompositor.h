#pragma once

#include "video/gpuoutputtoken.h"
#include "video/videorole.h"

#include <QImage>
#include <QJsonObject>
#include <QSize>
#include <QVideoFrame>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QRectF;
class QRhi;

// Composes the pictures of one view or output: it holds the latest frame as a shared, immutable
// picture, the composition record with its canvas size, the fade level and the crossfade state,
// and produces the composed picture for a display or as an image of a given size for a sender.
// The held state is the same for every back end; how a picture is composed is the back end's
// (the CPU painter now). Compositors are chosen by createVideoCompositor. No widget: a compositor
// works in a process without windows. GUI thread only.
class VideoCompositor
{
public:
    // The held picture, shared between compositors. It is converted to an image at most once, by
    // whichever holder needs it first; its video frame is released then so the decoder's buffer is
    // freed early.
    struct Picture
    {
        QVideoFrame frame;
        QImage image;
        qint64 startTime = -1;
        bool converted = false;
        int conversions = 0;
        quint64 serial = 0;
    };

    explicit VideoCompositor(VideoRole role);
    virtual ~VideoCompositor();
    VideoCompositor(const VideoCompositor&) = delete;
    VideoCompositor& operator=(const VideoCompositor&) = delete;

    // The role this compositor serves now: the one asked for, or Plain after a fallback.
    VideoRole role() const { return servedRole; }

    void acceptFrame(const QVideoFrame& frame);
    bool hasFrame() const;
    // The held picture as an upright image, converting it on first need.
    QImage currentImage();
    // The current picture crossfaded over the outgoing frame, weighted so the two add up to
    // one; the overall level is applied later by the painter or the output composer.
    QImage displayedImage();
    void copyFrameFrom(const VideoCompositor& other);
    void setComposition(const QJsonObject& record, QSize canvasSize);
    // Whether the compositor already holds this frame (the runtime's preroll hold asks).
    bool framePrepared(const QVideoFrame& frame) const;
    void setBlendFrame(const QVideoFrame& outgoing, double progress, const QString& transitionKey, double level);
    // The level at which the current picture shows, the crossfade's outgoing part included.
    double effectiveLevel() const;
    // A new fade level is shown at once, like a new frame: the display showing this compositor
    // repaints, a GPU surface included, without waiting for the next frame.
    void setFadeLevel(double level);

    // A picture that a display drew: the picture's serial and start time.
    struct Drawn
    {
        quint64 serial = 0;
        qint64 startTime = -1;
    };
    // Draws the composed picture into `area` of a display; says which picture was drawn, if any.
    // That may be an earlier picture of the same run while the held one is still being prepared.
    virtual std::optional<Drawn> paint(QPainter& painter, const QRectF& area) = 0;
    // Output images for senders and measurements. The image comes back through `onOutput` with
    // the token unchanged: later from a GPU renderer, at once (latency 0) from a synchronous one.
    virtual void requestOutput(QSize size, const QJsonObject& composition, double fade, bool alpha,
                               const GpuOutputToken& token) = 0;
    virtual void invalidateOutput(quint64 generation) = 0;
    // The synchronous composer: the picture composed at this size.
    virtual QImage outputImage(QSize size, const QJsonObject& composition, double fade, bool alpha) = 0;
    virtual QJsonObject outputStatistics() const = 0;
    // Warms a renderer of the compositor's own with a coming picture, before its first real one;
    // true once warm. The CPU painter has nothing to warm.
    virtual bool prepareScene(const QVideoFrame&, const QJsonObject&) { return false; }
    // The QRhi a renderer of the compositor's own draws with: a sink feeding this compositor
    // takes it, so that decoded frames arrive as textures there. Null for the CPU painter.
    virtual QRhi* renderRhi() const { return nullptr; }

    const std::shared_ptr<Picture>& heldPicture() const { return picture; }
    const QJsonObject& composition() const { return shownComposition; }
    QSize canvasSize() const { return shownCanvasSize; }
    quint64 currentOutputGeneration() const { return outputGeneration; }
    const QVideoFrame& outgoing() const { return outgoingFrame; }
    double outgoingProgress() const { return blendProgress; }
    double outgoingFadeLevel() const { return outgoingLevel; }
    // Names the crossfade's pictures for the renderers' transition caches; empty when uncached.
    const QString& transitionCacheKey() const { return transitionKey; }

    // Written by the owners. Setting `lastRequestSerial` to -1 forces the next output request
    // through (an owner does so when it changes `packedOutput`).
    bool packedOutput = false;
    qint64 lastRequestSerial = -1;
    double fadeLevel = 1.0;

    // Read by the owners' statistics and the checks.
    quint64 acceptedFrames = 0;
    quint64 imageConversions = 0;

    std::function<void(const QVideoFrame& frame)> onFrame;
    std::function<void(const QImage& image, const GpuOutputToken& token, qint64 latencyUs)> onOutput;
    // Something shown changed: the display showing this compositor repaints.
    std::function<void()> onChanged;
    // The statistics of the display that shows this compositor on a surface of its own (a GPU
    // monitor window), reported under "renderer"; unset while nothing such shows it.
    std::function<QJsonObject()> displayStatistics;

    // The serial last given to a picture, process-wide; GUI thread only.
    static quint64 serial;

protected:
    // The normalised form of a record, cached for the last record seen.
    const QJsonObject& normalised(const QJsonObject& record);
    quint64 heldSerial() const;
    // Something shown changed; a back end that keeps pictures of its own drops them here when
    // the held picture went.
    virtual void changed();
    // The held picture converted from its frame: kept in the picture for every holder, and the
    // frame let go so the decoder's buffer is freed early.
    void storeConversion(const QImage& image);

    std::shared_ptr<Picture> picture;
    // Pictures of one sequence follow one another; a cleared picture (a stop, a seek) starts the
    // next, so nothing converted for an earlier one is shown afterwards.
    quint64 sequence = 0;
    quint64 outputGeneration = 0;
    QVideoFrame outgoingFrame;
    double blendProgress = 1.0;
    double outgoingLevel = 1.0;
    QString transitionKey;

private:
    void clearPicture();

    VideoRole servedRole;
    QJsonObject lastComposition;
    QJsonObject normalisedComposition;
    bool compositionNormalised = false;
    QJsonObject shownComposition;
    QSize shownCanvasSize{-1, -1};
};

// Makes the compositor of a role that renders on a GPU output renderer of its own (an off-screen
// output, the controller preview), or null where it cannot start. Installed by the layer that
// holds the GPU renderer; unset, those roles compose on the CPU.
using GpuOutputCompositorMaker = std::function<std::unique_ptr<VideoCompositor>(VideoRole role)>;
void installGpuOutputCompositorMaker(GpuOutputCompositorMaker maker);

// The compositor for a role, chosen once: a GPU back end where this build has one for the role,
// else the CPU compositor, with one warning naming what fell back.
std::unique_ptr<VideoCompositor> createVideoCompositor(VideoRole role);
