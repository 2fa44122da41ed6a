#pragma once

#include "video/cpuvideocompositor.h"
#include "video/gpu/gpurenderedpicture.h"
#include "video/gpu/gpuscene.h"

#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <memory>

class GpuOutputRenderer;

// The main window's controller preview on a GPU output renderer with a device of its own: the
// composed picture is rendered small, read back, and the canvas paints that image, so the
// window itself stays a raster surface. A render is asked for by the paint that shows the
// preview (a hidden or minimised preview asks for none), at most once per 100 ms (500 ms for
// pictures wider than 3840 pixels in processor memory, which the renderer uploads itself), and
// only while the picture, its size, composition, fade or crossfade changed. An image of an
// older picture than the one shown, of another output generation, or of a picture that went
// meanwhile is dropped. Once the renderer has failed, the preview paints on the processor.
// Output requests compose on the processor, as the CPU compositor's do. GUI thread only.
class GpuControllerCompositor : public CpuVideoCompositor
{
public:
    // Nothing larger is read back: the preview is a small picture in the main window.
    static constexpr QSize MaximumImage { 320, 180 };
    static constexpr int IntervalMs = 100;
    static constexpr int LargeCpuFrameIntervalMs = 500;
    static constexpr int LargeCpuFrameWidth = 3840;

    GpuControllerCompositor();
    ~GpuControllerCompositor() override;

    bool rendererReady() const;
    QRhi* renderRhi() const override;
    std::optional<Drawn> paint(QPainter& painter, const QRectF& area) override;
    bool prepareScene(const QVideoFrame& frame, const QJsonObject& composition) override;
    void invalidateOutput(quint64 generation) override;
    QJsonObject outputStatistics() const override;

protected:
    void changed() override;

private:
    // What was last submitted, for which output generation; the same again is not rendered again.
    struct Rendered
    {
        GpuRenderedPicture picture;
        quint64 generation = 0;
        bool operator==(const Rendered&) const = default;
    };

    // The size of the image read back for a picture of `source` size: fitted within
    // MaximumImage with its aspect ratio kept, each side at least 1.
    static QSize imageSize(QSize source);
    Rendered wanted() const;
    int intervalMs();
    void schedule();
    void render();
    void deliver(const QImage& delivered, const GpuOutputToken& token);
    void dropImage();

    std::unique_ptr<GpuOutputRenderer> renderer;
    GpuPictureFrame frames;
    QTimer timer;
    QElapsedTimer sinceSubmission;
    // The area the last paint showed the preview in: the picture's size when no canvas size is
    // configured.
    QSize shownArea;
    Rendered rendered;
    // The pictures of the renders in flight, by their serial, as many as the renderer reads
    // back at once; the image delivered for one of them is of that picture.
    std::array<Drawn, 3> submitted {};
    std::size_t nextSubmitted = 0;
    QImage image;
    Drawn imagePicture;
    quint64 readbacks = 0;
    bool scenePrepared = false;
};
