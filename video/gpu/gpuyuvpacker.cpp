/*
 * Draws a picture through one fragment shader pass into a texture of half its width. configure
 * builds the target, bindings and pipeline for one picture and size and must succeed before
 * record, which adds the pass to a command buffer. The packed texture doubles as the ready flag:
 * while it is null, record does nothing and the next configure starts over.
 */
#include "video/gpu/gpuyuvpacker.h"

#include <QFile>
#include <rhi/qrhi.h>
#include <rhi/qshader.h>

namespace {

QShader shader(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QShader::fromSerialized(file.readAll()) : QShader();
}

// One oversized triangle covers the whole clip square: its long edge from (3, -1) to (-1, 3)
// passes exactly through the corner (1, 1).
const float Triangle[] = { -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f };

}

GpuYuvPacker::GpuYuvPacker(QRhi* rhi)
    : rhi(rhi)
{
}

GpuYuvPacker::~GpuYuvPacker() = default;

bool GpuYuvPacker::makeShared()
{
    // The vertex buffer stands for all three shared resources, so a failure below resets it to
    // make the next call try again.
    if (vertices)
        return true;
    vertices.reset(rhi->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::VertexBuffer, sizeof(Triangle)));
    // record() fills the first 8 of these 16 bytes with the picture's width and height.
    uniforms.reset(rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 16));
    sampler.reset(rhi->newSampler(QRhiSampler::Nearest, QRhiSampler::Nearest, QRhiSampler::None,
                                  QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge));
    if (!vertices->create() || !uniforms->create() || !sampler->create()) {
        vertices.reset();
        return false;
    }
    // A new buffer has no contents until record() queues the triangle's upload.
    uploaded = false;
    return true;
}

bool GpuYuvPacker::configure(QRhiTexture* picture, QSize pictureSize)
{
    // Two pixels share a texel, so an odd width would lose its last column: 1921 / 2 gives 960
    // texels, enough for 1920 pixels.
    if (!rhi || !picture || pictureSize.width() % 2 != 0 || pictureSize.isEmpty())
        return false;
    if (packed && pictureSize == size && picture == source)
        return true;
    if (!makeShared())
        return false;
    // The objects that refer to the old packed texture go before it is replaced.
    pipeline.reset();
    bindings.reset();
    renderTarget.reset();
    passDescriptor.reset();
    // A 1920 x 1080 picture gives 960 x 1080 texels of 4 bytes, 4147200 bytes instead of 8294400.
    // The transfer flag is what allows the texture to be read back.
    packed.reset(rhi->newTexture(QRhiTexture::RGBA8, QSize(pictureSize.width() / 2, pictureSize.height()), 1,
                                 QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    if (!packed->create()) {
        packed.reset();
        return false;
    }
    renderTarget.reset(rhi->newTextureRenderTarget(QRhiTextureRenderTargetDescription(QRhiColorAttachment(packed.get()))));
    // The descriptor is derived from the target and must be set on it before create(); the
    // pipeline below uses the same one, so the two stay compatible.
    passDescriptor.reset(renderTarget->newCompatibleRenderPassDescriptor());
    renderTarget->setRenderPassDescriptor(passDescriptor.get());
    bindings.reset(rhi->newShaderResourceBindings());
    bindings->setBindings({ QRhiShaderResourceBinding::uniformBuffer(0, QRhiShaderResourceBinding::FragmentStage, uniforms.get()),
                            QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, picture,
                                                                      sampler.get()) });
    pipeline.reset(rhi->newGraphicsPipeline());
    pipeline->setShaderStages({ { QRhiShaderStage::Vertex, shader(QStringLiteral(":/gpu/uyvy.vert.qsb")) },
                                { QRhiShaderStage::Fragment, shader(QStringLiteral(":/gpu/uyvy.frag.qsb")) } });
    QRhiVertexInputLayout layout;
    layout.setBindings({ { 2 * sizeof(float) } });
    layout.setAttributes({ { 0, 0, QRhiVertexInputAttribute::Float2, 0 } });
    pipeline->setVertexInputLayout(layout);
    pipeline->setShaderResourceBindings(bindings.get());
    pipeline->setRenderPassDescriptor(passDescriptor.get());
    if (!renderTarget->create() || !bindings->create() || !pipeline->create()) {
        packed.reset();
        return false;
    }
    size = pictureSize;
    source = picture;
    return true;
}

void GpuYuvPacker::record(QRhiCommandBuffer* commands)
{
    if (!packed)
        return;
    QRhiResourceUpdateBatch* updates = rhi->nextResourceUpdateBatch();
    if (!uploaded) {
        updates->uploadStaticBuffer(vertices.get(), Triangle);
        uploaded = true;
    }
    const float sourceSize[2] = { float(size.width()), float(size.height()) };
    updates->updateDynamicBuffer(uniforms.get(), 0, sizeof(sourceSize), sourceSize);
    // Handing the updates to beginPass puts the uploads ahead of the draw.
    commands->beginPass(renderTarget.get(), Qt::black, { 1.0f, 0 }, updates);
    commands->setGraphicsPipeline(pipeline.get());
    // The viewport is the packed size, not the picture's size, which goes to the shader as a
    // uniform.
    commands->setViewport(QRhiViewport(0, 0, float(size.width() / 2), float(size.height())));
    commands->setShaderResources();
    const QRhiCommandBuffer::VertexInput input(vertices.get(), 0);
    commands->setVertexInput(0, 1, &input);
    commands->draw(3);
    commands->endPass();
}
