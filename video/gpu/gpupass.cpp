/*
 * Builds the QRhi objects for drawing a full-target pass: the orientation values, a uniform buffer
 * to hold them, a sampler and a pipeline. The makers return ownership to the caller, or null when
 * create() fails.
 */
#include "video/gpu/gpupass.h"

#include <rhi/qrhi.h>

namespace GpuPass {

// OpenGL points up in both spaces and gives x = 1, y = 1; Vulkan points down in both and gives 1,
// 0; Direct3D differs between the two and gives -1, 0.
Orientation orientation(QRhi* rhi)
{
    // The first row sits at clip y = -1 where framebuffer and clip space point the same way.
    const bool firstRowLow = rhi->isYUpInFramebuffer() == rhi->isYUpInNDC();
    return { { firstRowLow ? 1.0f : -1.0f, rhi->isYUpInFramebuffer() ? 1.0f : 0.0f, 0.0f, 0.0f } };
}

std::unique_ptr<QRhiBuffer> orientationBuffer(QRhi* rhi)
{
    std::unique_ptr<QRhiBuffer> buffer(rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer,
                                                      sizeof(Orientation)));
    if (!buffer->create())
        return {};
    return buffer;
}

std::unique_ptr<QRhiSampler> linearSampler(QRhi* rhi)
{
    std::unique_ptr<QRhiSampler> sampler(rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear,
                                                         QRhiSampler::None, QRhiSampler::ClampToEdge,
                                                         QRhiSampler::ClampToEdge));
    if (!sampler->create())
        return {};
    return sampler;
}

// No vertex input layout is set, so the vertex shader has to produce its positions itself.
// `bindings` and `target` must be ready before the call, because create() uses them.
std::unique_ptr<QRhiGraphicsPipeline> pipeline(QRhi* rhi, const QShader& vertex, const QShader& pixel,
                                               QRhiShaderResourceBindings* bindings,
                                               QRhiRenderPassDescriptor* target)
{
    std::unique_ptr<QRhiGraphicsPipeline> made(rhi->newGraphicsPipeline());
    made->setShaderStages({ { QRhiShaderStage::Vertex, vertex }, { QRhiShaderStage::Fragment, pixel } });
    made->setShaderResourceBindings(bindings);
    made->setRenderPassDescriptor(target);
    if (!made->create())
        return {};
    return made;
}

}
