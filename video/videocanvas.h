#pragma once

#include "video/outputpreview.h"
#include "video/videocompositor.h"
#include "video/videoframeinput.h"
#include "video/videorole.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class GpuCanvasBackEnd;
class QRhiTexture;
class QVideoSink;

// A video view: the controller preview, a full-screen monitor window, the timeline preview and
// the checks' canvases. The canvas only displays: what it shows is composed by its compositor,
// its own (made for its role) or one that its owner feeds (a monitor window shows its route's).
// Frames set into the canvas's sink reach the compositor on the GUI thread; every change of
// the compositor repaints the canvas. Where the program composes video on the GPU (application
// property "gpuVideoEnabled"), a plain or monitor canvas shows the compositor through a GPU
// surface inside it, chosen once; without one, or after it failed, the canvas paints on the
// processor. The controller preview paints the small images its compositor's own renderer
// reads back. The canvas's sink takes the QRhi of whatever composes its frames on the GPU, so
// that decoded frames arrive as textures there. GUI thread only.
class VideoCanvas : public QWidget, public OutputPreview
{
public:
    explicit VideoCanvas(VideoRole role = VideoRole::Plain, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    explicit VideoCanvas(std::shared_ptr<VideoCompositor> shown, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = {});
    ~VideoCanvas() override;

    VideoCompositor& compositor() const { return *shown; }
    // Media players hand their frames to the compositor through this sink.
    QVideoSink* sink() const { return input.sink(); }
    // Frames that reached the sink but never the compositor: a newer one came before the GUI
    // thread took them.
    quint64 replacedFrames() const { return input.replacedFrames(); }
    // Where the composition lands inside the widget: the whole widget, or the configured canvas
    // size fitted into it with its aspect ratio kept, centred.
    QRectF pictureArea() const;

    // The GPU surface showing the compositor, null while the canvas paints on the processor.
    GpuCanvasBackEnd* gpuBackEnd() const;

    void setOutputPreviewEnabled(bool enabled) override;
    bool prepareControllerScene(const QVideoFrame& frame, const QJsonObject& composition) override;
    // Draws the held picture at `size` on the GPU renderer that shares this canvas's preview
    // surface, without reading it back; the picture goes to whoever shows this canvas's output
    // (`outputPreviewTarget`, and this canvas's own preview while it shows outputs). False
    // where there is no such renderer.
    bool presentOutput(QSize size, const QJsonObject& composition, double fade);
    // A finished picture of another canvas's renderer, shown in place of this canvas's own
    // pictures when both draw on the same QRhi; a picture of any other QRhi cannot be shown
    // here and ends one shown so far.
    void shareOutputTexture(const std::shared_ptr<QRhiTexture>& texture, QSize size);

    // The canvas whose preview also shows every picture this canvas's GPU renderer finishes;
    // it may go away at any time.
    QPointer<VideoCanvas> outputPreviewTarget;

    // New pictures painted; `onPainted` is called with each one's start time.
    quint64 previewPaints = 0;
    // Changes not handed to the GPU surface because the canvas was hidden; showing it hands on
    // the state of that moment.
    quint64 hiddenPreviewSkips = 0;
    std::function<void(qint64 startTimeUs)> onPainted;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    VideoCanvas(std::shared_ptr<VideoCompositor> compositor, VideoRole requested, QWidget* parent,
                Qt::WindowFlags flags);
    void showOnGpu();
    void countPaint(const VideoCompositor::Drawn& drawn);

    std::shared_ptr<VideoCompositor> shown;
    VideoFrameInput input;
    std::unique_ptr<GpuCanvasBackEnd> gpu;
    quint64 lastPaintedSerial = 0;
    bool outputPreviewEnabled = false;
};
