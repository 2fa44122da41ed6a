/*
 * Runs a program of effect passes over a picture, drawing each pass from one texture into another
 * and the last into the caller's target. configure() has to succeed first: it makes the textures,
 * the shared constants buffer, one binding set per pass and the pipeline. render() then fills the
 * constants and records the passes into the caller's command buffer; submitting them is left to
 * the caller. An empty program succeeds in both without drawing anything, so the target stays as
 * it was.
 */
#include "video/gpu/gpuvideofilter.h"

#include "video/gpu/gpupass.h"
#include "video/gpu/gpushaderfamily.h"

#include <rhi/qrhi.h>

#include <cmath>
#include <cstring>

namespace {

// Fixes the array size in PassConstants, so it has to match the shader's declaration; render()
// sends no more than this many operations per pass.
constexpr int MaxOperations = 8;

// The block of one pass, as "filter.frag" declares it.
struct PassConstants
{
    float configuration[4];
    float fade[4];
    float background[4];
    float operations[MaxOperations][4];
};

GpuShaderFamily& family()
{
    static GpuShaderFamily shaders("gpupass.vert.qsb", "filter.frag.qsb", "GPU filter compiler:");
    return shaders;
}

// Limits a level to 0..1. NaN and both infinities give 0, so an infinite level shows nothing
// rather than full strength.
double outputLevel(double level)
{
    if (!std::isfinite(level) || level <= 0.0)
        return 0.0;
    return level > 1.0 ? 1.0 : level;
}

}

GpuVideoFilter::GpuVideoFilter(QRhi* filterRhi)
    : rhi(filterRhi)
{
}

GpuVideoFilter::~GpuVideoFilter()
{
    // The pipeline and bindings refer to the other GPU objects, so they go before the remaining
    // members are destroyed.
    pipeline.reset();
    bindings.clear();
}

bool GpuVideoFilter::shaders(QShader& vertex, QShader& pixel)
{
    return family().load(vertex, pixel);
}

int GpuVideoFilter::textures() const
{
    return (textureA ? 1 : 0) + (textureB ? 1 : 0);
}

bool GpuVideoFilter::prepare()
{
    // The sampler marks a finished setup; resetting it on failure makes the next configure() try
    // again.
    if (sampler)
        return true;
    orientation = GpuPass::orientationBuffer(rhi);
    sampler = GpuPass::linearSampler(rhi);
    if (!orientation || !sampler) {
        sampler.reset();
        return false;
    }
    return true;
}

// Replaces the textures and targets for a new size or output. `size` stays invalid until all of
// them exist, so after a failure configure() comes back here instead of using a partial set.
bool GpuVideoFilter::makeTextures(QRhiTexture* target, QSize targetSize)
{
    pipeline.reset();
    bindings.clear();
    outputTarget.reset();
    targetB.reset();
    targetA.reset();
    passDescriptor.reset();
    textureB.reset();
    textureA.reset();
    size = QSize(-1, -1);
    output = target;
    textureA.reset(rhi->newTexture(QRhiTexture::RGBA8, targetSize, 1, QRhiTexture::RenderTarget));
    if (!textureA->create()) {
        textureA.reset();
        return false;
    }
    // Only the render target object is owned here; the texture behind it belongs to the caller and
    // has to outlive its use.
    outputTarget.reset(rhi->newTextureRenderTarget({ QRhiColorAttachment(output) }));
    // One descriptor serves the output and both intermediate targets, which lets a single pipeline
    // draw every pass. The caller's texture therefore needs a format compatible with RGBA8
    // targets.
    passDescriptor.reset(outputTarget->newCompatibleRenderPassDescriptor());
    outputTarget->setRenderPassDescriptor(passDescriptor.get());
    targetA.reset(rhi->newTextureRenderTarget({ QRhiColorAttachment(textureA.get()) }));
    targetA->setRenderPassDescriptor(passDescriptor.get());
    if (!outputTarget->create() || !targetA->create())
        return false;
    size = targetSize;
    return true;
}

// Passes alternate between the two textures. With three passes, pass 0 reads A and writes B, pass
// 1 reads B and writes A, and pass 2 reads A and writes the output. The picture to filter thus has
// to be in textureA before the passes run.
QRhiTexture* GpuVideoFilter::sourceOf(int pass) const
{
    return pass % 2 == 0 ? textureA.get() : textureB.get();
}

QRhiTextureRenderTarget* GpuVideoFilter::targetOf(int pass) const
{
    // Tested before the alternation, so the last pass reaches the output whether the count is odd
    // or even; a single pass goes straight from textureA to it.
    if (pass == int(passes.size()) - 1)
        return outputTarget.get();
    return pass % 2 == 0 ? targetB.get() : targetA.get();
}

// One block of constants and one set of bindings per pass, all in one buffer.
bool GpuVideoFilter::makeBindings()
{
    QShader vertex;
    QShader pixel;
    if (!shaders(vertex, pixel))
        return false;
    pipeline.reset();
    bindings.clear();
    // Each block starts at an offset the graphics API accepts. PassConstants takes 176 bytes; with
    // an alignment of 256, pass 2 starts at byte 512. render() has to compute the same step.
    const quint32 block = quint32(rhi->ubufAligned(sizeof(PassConstants)));
    constants.reset(rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, block * quint32(passes.size())));
    if (!constants->create())
        return false;
    const auto fragment = QRhiShaderResourceBinding::FragmentStage;
    for (int n = 0; n < int(passes.size()); ++n) {
        std::unique_ptr<QRhiShaderResourceBindings> set(rhi->newShaderResourceBindings());
        set->setBindings({ QRhiShaderResourceBinding::uniformBuffer(
                               0, QRhiShaderResourceBinding::VertexStage | fragment, orientation.get()),
                           QRhiShaderResourceBinding::uniformBuffer(1, fragment, constants.get(), block * quint32(n),
                                                                    sizeof(PassConstants)),
                           QRhiShaderResourceBinding::sampledTexture(2, fragment, sourceOf(n), sampler.get()) });
        if (!set->create())
            return false;
        bindings.push_back(std::move(set));
    }
    // Built against the first set, yet usable with the others, because they differ only in buffer
    // offset and source texture, not in layout.
    pipeline = GpuPass::pipeline(rhi, vertex, pixel, bindings.front().get(), passDescriptor.get());
    return pipeline != nullptr;
}

bool GpuVideoFilter::configure(QRhiTexture* target, QSize targetSize, const VideoEffects::Program& program)
{
    passes = program;
    if (passes.isEmpty())
        return true;
    if (!rhi || !target || !prepare())
        return false;
    if (targetSize != size || target != output || !textureA) {
        if (!makeTextures(target, targetSize))
            return false;
    }
    // A second texture is needed only from two passes on. It is kept when a later program is
    // shorter and goes when makeTextures() runs.
    if (passes.size() >= 2 && !textureB) {
        textureB.reset(rhi->newTexture(QRhiTexture::RGBA8, size, 1, QRhiTexture::RenderTarget));
        targetB.reset(rhi->newTextureRenderTarget({ QRhiColorAttachment(textureB.get()) }));
        targetB->setRenderPassDescriptor(passDescriptor.get());
        if (!textureB->create() || !targetB->create()) {
            targetB.reset();
            textureB.reset();
            return false;
        }
    }
    // Done on every call, since the number of passes sizes the constants buffer and the binding
    // list.
    return makeBindings();
}

bool GpuVideoFilter::render(QRhiCommandBuffer* commands, double level, bool transparent, const QColor& background)
{
    if (passes.isEmpty())
        return true;
    // Catches a configure() that failed part way, which can leave `passes` set without matching
    // bindings or a pipeline.
    if (!textureA || !pipeline || int(bindings.size()) != int(passes.size()))
        return false;
    const float shown = float(outputLevel(level));
    const quint32 block = quint32(rhi->ubufAligned(sizeof(PassConstants)));
    QByteArray blocks(qsizetype(block) * passes.size(), '\0');
    for (int n = 0; n < int(passes.size()); ++n) {
        const VideoEffects::Pass& pass = passes[n];
        const bool last = n == int(passes.size()) - 1;
        PassConstants values {};
        const int count = int(qMin(pass.size(), qsizetype(MaxOperations)));
        values.configuration[0] = float(count);
        values.configuration[1] = 1.0f / float(size.width());
        values.configuration[2] = 1.0f / float(size.height());
        // The fade belongs to the last pass alone; applied in each, it would multiply. At level
        // 0.5 earlier passes get 1, 1 and 0 here and in the two fade values. The last gets 0.5,
        // 0.5 and 0 when transparent, or 0.5, 1 and 1 when opaque.
        values.configuration[3] = last ? shown : 1.0f;
        values.fade[0] = last && transparent ? shown : 1.0f;
        values.fade[1] = last && !transparent ? 1.0f : 0.0f;
        values.background[0] = float(background.redF());
        values.background[1] = float(background.greenF());
        values.background[2] = float(background.blueF());
        for (int i = 0; i < count; ++i) {
            values.operations[i][0] = pass[i].x();
            values.operations[i][1] = pass[i].y();
            values.operations[i][2] = pass[i].z();
        }
        std::memcpy(blocks.data() + qsizetype(block) * n, &values, sizeof(values));
    }
    const GpuPass::Orientation rows = GpuPass::orientation(rhi);
    QRhiResourceUpdateBatch* updates = rhi->nextResourceUpdateBatch();
    updates->updateDynamicBuffer(orientation.get(), 0, sizeof(rows), &rows);
    updates->updateDynamicBuffer(constants.get(), 0, quint32(blocks.size()), blocks.constData());
    for (int n = 0; n < int(passes.size()); ++n) {
        // The first pass takes the batch with the constants of all passes; a batch can be handed
        // over only once, so the others get none.
        commands->beginPass(targetOf(n), Qt::transparent, { 1.0f, 0 }, n == 0 ? updates : nullptr);
        commands->setGraphicsPipeline(pipeline.get());
        commands->setViewport(QRhiViewport(0, 0, float(size.width()), float(size.height())));
        commands->setShaderResources(bindings[size_t(n)].get());
        commands->draw(3);
        commands->endPass();
    }
    return true;
}
