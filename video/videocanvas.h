#pragma once

#include "video/gpuoutputtoken.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <memory>

class QVideoSink;

// The one video view of the system: the controller preview, the full-screen monitor windows,
// the off-screen renderers behind the network and SDI senders, the timeline preview and the
// checks' canvases. Frames arrive on the canvas's own sink from any thread and reach the GUI
// thread through a mailbox that keeps only the latest one; the canvas holds that frame as a
// shared, immutable picture and shows it with its composition record, fade level and crossfade.
// The canvas paints on the CPU unless a GPU back end is available (see videocanvasgpu.cpp).
// Everything but the mailbox post runs on the GUI thread.
class VideoCanvas : public QWidget
{
public:
    // The held picture, shared between canvases. It is converted to an image at most once,
    // by whichever holder needs it first; its video frame is released then so the decoder's
    // buffer is freed early.
    struct Picture
    {
        QVideoFrame frame;
        QImage image;
        qint64 startTime = -1;
        bool converted = false;
        int conversions = 0;
        quint64 serial = 0;
    };

    // Hand-over from the sink's emitting thread to the GUI thread. The mutex guards `latest`,
    // `canvas` and `pending`; it is held only to copy a frame and post one queued call.
    struct Mailbox
    {
        QMutex mutex;
        QVideoFrame latest;
        VideoCanvas* canvas = nullptr;
        bool pending = false;
    };

    explicit VideoCanvas(QWidget* parent = nullptr, Qt::WindowFlags flags = {}, bool controllerPreview = false,
                         bool independentMonitor = false, bool ownedOutputRhi = false);
    ~VideoCanvas() override;

    void acceptFrame(const QVideoFrame& frame);
    bool hasFrame() const;
    // The held picture as an upright image, converting it on first need.
    QImage currentImage();
    // The current picture crossfaded over the outgoing frame, weighted so the two add up to
    // one; the overall level is applied later by the painter or the output composer.
    QImage displayedImage();
    void copyFrameFrom(const VideoCanvas& other);
    void setComposition(const QJsonObject& record, QSize canvasSize);
    // Whether the canvas already shows this frame (the runtime's preroll hold asks).
    bool framePrepared(const QVideoFrame& frame) const;
    void setBlendFrame(const QVideoFrame& outgoing, double progress, const QString& transitionKey, double level);
    void setOutputPreviewEnabled(bool enabled);
    bool prepareControllerScene(const QVideoFrame& frame, const QJsonObject& composition);

    // Output images for senders and measurements. The image comes back through `onOutput`
    // with the token unchanged; on the CPU at once, with latency 0.
    void requestOutput(QSize size, const QJsonObject& composition, double fade, bool alpha,
                       const GpuOutputToken& token);
    void invalidateOutput(quint64 generation);
    QImage outputImage(QSize size, const QJsonObject& composition, double fade, bool alpha);
    bool presentOutput(QSize size, const QJsonObject& composition, double fade);
    QJsonObject outputStatistics() const;

    const std::shared_ptr<Picture>& heldPicture() const { return picture; }
    quint64 currentOutputGeneration() const { return outputGeneration; }
    bool usesCpuFallback() const { return cpuFallback; }
    bool isControllerPreview() const { return controllerPreview; }
    // The level at which the current picture shows, the crossfade's outgoing part included.
    double effectiveLevel() const;
    // Where the canvas's composition lands inside the widget: the whole widget, or the
    // configured canvas size fitted into it with its aspect ratio kept, centred.
    QRectF pictureArea() const;

    // Written by the owners.
    QPointer<VideoCanvas> outputPreviewTarget;
    bool packedOutput = false;
    qint64 lastRequestSerial = -1;
    double fadeLevel = 1.0;
    QVideoSink* const sink;
    QJsonObject composition;
    QSize canvasSize{-1, -1};

    // Read by the owners' statistics and the checks.
    quint64 acceptedFrames = 0;
    quint64 previewPaints = 0;
    quint64 imageConversions = 0;

    std::function<void(qint64 startTimeUs)> onPainted;
    std::function<void(const QVideoFrame& frame)> onFrame;
    std::function<void(const QImage& image, const GpuOutputToken& token, qint64 latencyUs)> onOutput;

    // The serial last given to a picture, process-wide; GUI thread only.
    static quint64 serial;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static void post(const std::shared_ptr<Mailbox>& mailbox, const QVideoFrame& frame);
    static void take(const std::shared_ptr<Mailbox>& mailbox);

    const QJsonObject& normalised(const QJsonObject& record);
    quint64 heldSerial() const;
    bool requestMatches(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha) const;
    void recordRequest(quint64 serial, QSize size, const QJsonObject& record, double fade, bool alpha);
    void paintOnCpu(QPainter& painter);

    // The GPU back end (videocanvasgpu.cpp).
    void enableGpuRendering();
    void shutdownGpu();
    bool gpuReady() const;
    bool monitorReady() const;
    bool controllerPreviewRendering() const;
    bool controllerRendererReady() const;
    void updateGpuFrame();
    void updateGpuComposition();
    void forwardBlendFrame();
    bool ensureNativeOutput();
    void scheduleControllerPreview();

    std::shared_ptr<Picture> picture;
    QJsonObject lastComposition;
    QJsonObject normalisedComposition;
    bool compositionNormalised = false;
    std::shared_ptr<Mailbox> mailbox;
    quint64 lastPaintedSerial = 0;
    bool independentMonitor = false;
    bool ownedOutputRhi = false;
    bool cpuFallback = false;
    bool controllerPreview = false;
    bool controllerScenePrepared = false;
    QImage controllerImage;
    quint64 controllerReadbacks = 0;
    quint64 outputGeneration = 0;
    QVideoFrame outgoingFrame;
    double blendProgress = 1.0;
    double outgoingLevel = 1.0;
    QString transitionKey;
    bool outputPreviewEnabled = false;
    quint64 nativePreviewRenders = 0;
    quint64 hiddenPreviewSkips = 0;
    QSize lastRequestSize{-1, -1};
    QJsonObject lastRequestComposition;
    double lastRequestFade = -1.0;
    bool lastRequestAlpha = false;
    QImage lastOutputImage;
    qint64 readbackNs = 0;
    qint64 formatNs = 0;
    quint64 readbacks = 0;
};
