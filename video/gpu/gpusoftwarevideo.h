#pragma once

#include "video/gpu/gpurhiforward.h"

#include <QSize>
#include <QVideoFrame>

#include <array>
#include <memory>

// Converts video frames that live in CPU memory (planar and semi-planar 8-bit YUV: YUV420P,
// YUV422P, YV12, NV12, NV21) to RGBA on the GPU: the planes are uploaded at frame resolution
// and drawn once, at the size the frame will be shown (never larger than the frame), with the
// colour matrix (BT.601 or BT.709) and range (video or full) the frame declares. The same frame
// at the same size is not uploaded twice. A frame it cannot convert (a GPU texture, another
// format, turned, mirrored, cropped by its viewport, HDR) is refused without a message; the
// scene then shows it itself. GUI thread, on the renderer's QRhi.
class GpuSoftwareVideo
{
public:
    GpuSoftwareVideo();
    ~GpuSoftwareVideo();
    GpuSoftwareVideo(const GpuSoftwareVideo&) = delete;
    GpuSoftwareVideo& operator=(const GpuSoftwareVideo&) = delete;

    // The conversion's shader packs, read once per process.
    static bool shaders(QShader& vertex, QShader& pixel);
    static bool convertible(const QVideoFrame& frame);

    // True when `output()` now holds the frame in RGB at `size` (the frame's own size when
    // `size` is empty); runs its own GPU frame on `rhi`.
    bool convert(QRhi* rhi, const QVideoFrame& frame, QSize size);
    const std::shared_ptr<QRhiTexture>& output() const { return outputTexture; }
    QSize outputSize() const { return targetSize; }
    quint64 uploads() const { return converted; }

private:
    bool prepare(QRhi* rhi);
    bool rebuild(QRhi* rhi, QSize size, const QVideoFrame& frame);
    void release();
    bool upload(const QVideoFrame& frame, QRhiResourceUpdateBatch* updates);

    QRhi* madeOn = nullptr;
    std::array<std::unique_ptr<QRhiTexture>, 3> planes;
    std::array<QByteArray, 3> planeBytes;
    std::shared_ptr<QRhiTexture> outputTexture;
    std::unique_ptr<QRhiTextureRenderTarget> target;
    std::unique_ptr<QRhiRenderPassDescriptor> passDescriptor;
    std::unique_ptr<QRhiShaderResourceBindings> bindings;
    std::unique_ptr<QRhiGraphicsPipeline> pipeline;
    std::unique_ptr<QRhiBuffer> orientation;
    std::unique_ptr<QRhiBuffer> constants;
    std::unique_ptr<QRhiSampler> sampler;
    QSize targetSize{-1, -1};
    QSize frameSize;
    QVideoFrameFormat::PixelFormat pixelFormat = QVideoFrameFormat::Format_Invalid;
    QVideoFrame frame;
    quint64 converted = 0;
};
