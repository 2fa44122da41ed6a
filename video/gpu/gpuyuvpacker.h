#pragma once

#include "video/gpu/gpurhiforward.h"

#include <QSize>

#include <memory>

// The 4:2:2 packing pass: draws a W x H RGBA picture into a W/2 x H texture whose texels are the
// bytes U, Y0, V, Y1 of each pixel pair, so the read-back carries half the bytes and the sender
// needs no conversion. Needs an even width. GUI thread, on the renderer's QRhi.
class GpuYuvPacker
{
public:
    explicit GpuYuvPacker(QRhi* rhi);
    ~GpuYuvPacker();
    GpuYuvPacker(const GpuYuvPacker&) = delete;
    GpuYuvPacker& operator=(const GpuYuvPacker&) = delete;

    // The packing pass's shader packs, read once per process.
    static bool shaders(QShader& vertex, QShader& pixel);

    // Prepares the pass for `source` of `size`; false for an odd width or when a resource
    // cannot be made.
    bool configure(QRhiTexture* source, QSize size);
    // Records the pass into a frame's command buffer, outside any other pass.
    void record(QRhiCommandBuffer* commands);
    QRhiTexture* target() const { return packed.get(); }

private:
    bool makeShared();

    QRhi* rhi;
    QSize size{-1, -1};
    QRhiTexture* source = nullptr;
    bool uploaded = false;
    std::unique_ptr<QRhiBuffer> vertices;
    std::unique_ptr<QRhiBuffer> uniforms;
    std::unique_ptr<QRhiSampler> sampler;
    std::unique_ptr<QRhiTexture> packed;
    std::unique_ptr<QRhiTextureRenderTarget> renderTarget;
    std::unique_ptr<QRhiRenderPassDescriptor> passDescriptor;
    std::unique_ptr<QRhiShaderResourceBindings> bindings;
    std::unique_ptr<QRhiGraphicsPipeline> pipeline;
};
