#pragma once

#include "video/gpu/gpurhiforward.h"
#include "video/videoeffects.h"

#include <QColor>
#include <QSize>

#include <memory>
#include <vector>

// The effect chain as native GPU passes after the composition scene: the scene draws into
// `input()`, and each pass (a spatial step or up to eight colour operations) draws the picture
// into the next texture, ping-ponging between two working textures; the last pass writes the
// renderer's output texture and also puts the picture over the background and applies the
// output level. Never more than two working textures, however long the chain. Pictures are
// premultiplied. GUI thread, on the renderer's QRhi.
class GpuVideoFilter
{
public:
    explicit GpuVideoFilter(QRhi* rhi);
    ~GpuVideoFilter();
    GpuVideoFilter(const GpuVideoFilter&) = delete;
    GpuVideoFilter& operator=(const GpuVideoFilter&) = delete;

    // The filter's shader packs, read once per process.
    static bool shaders(QShader& vertex, QShader& pixel);

    // Keeps the chain and makes what it needs for `output` of `size`; true at once for an
    // empty chain. False when a resource cannot be made.
    bool configure(QRhiTexture* output, QSize size, const VideoEffects::Program& passes);
    // Records the whole chain into a frame's command buffer, outside any other pass. `level`
    // is the output level 0..1; `transparent` keeps the alpha (faded by the level) instead of
    // compositing over `background`.
    bool render(QRhiCommandBuffer* commands, double level, bool transparent, const QColor& background);

    QRhiTexture* input() const { return textureA.get(); }
    // How many of the two working textures exist.
    int textures() const;

private:
    bool prepare();
    bool makeTextures(QRhiTexture* output, QSize size);
    bool makeBindings();
    QRhiTexture* sourceOf(int pass) const;
    QRhiTextureRenderTarget* targetOf(int pass) const;

    QRhi* rhi;
    std::unique_ptr<QRhiTexture> textureA;
    std::unique_ptr<QRhiTexture> textureB;
    std::unique_ptr<QRhiTextureRenderTarget> targetA;
    std::unique_ptr<QRhiTextureRenderTarget> targetB;
    std::unique_ptr<QRhiTextureRenderTarget> outputTarget;
    std::unique_ptr<QRhiRenderPassDescriptor> passDescriptor;
    QRhiTexture* output = nullptr;
    std::unique_ptr<QRhiBuffer> orientation;
    std::unique_ptr<QRhiBuffer> constants;
    std::unique_ptr<QRhiSampler> sampler;
    std::vector<std::unique_ptr<QRhiShaderResourceBindings>> bindings;
    std::unique_ptr<QRhiGraphicsPipeline> pipeline;
    QSize size{-1, -1};
    VideoEffects::Program passes;
};
