/*
 * Turns a CPU-memory YUV frame into an RGBA8 texture by uploading its planes and drawing them once
 * through a shader. convert() drives the rest: it refuses unsuitable frames, returns early for the
 * frame already shown, makes the lasting objects in prepare(), remakes the size-dependent ones in
 * rebuild(), then maps the frame, copies its planes in upload() and draws in an offscreen frame of
 * its own. shapes() gives both rebuild() and upload() the plane layout, so the textures and the
 * uploaded rows agree. The stored frame, sizes and pixel format decide what a later call can skip.
 */
#include "video/gpu/gpusoftwarevideo.h"

#include "video/gpu/gpupass.h"
#include "video/gpu/gpushaderfamily.h"

#include <rhi/qrhi.h>

#include <cstring>

namespace {

// Uniform block copied byte for byte into the buffer at binding 1, so its layout has to stay in
// step with the block the fragment shader declares.
struct Constants
{
    float mode[4];
    float coefficients[4];
};

struct PlaneShape
{
    QSize size;
    QRhiTexture::Format format = QRhiTexture::UnknownFormat;
    int bytesPerPixel = 0;
};

// True when both chroma components share one two-channel plane, which gives the frame two planes
// instead of three.
bool interleaved(QVideoFrameFormat::PixelFormat format)
{
    return format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
}

// True when V comes before U in memory. The planes are still bound in memory order; the flag
// travels to the shader in mode[1].
bool swapped(QVideoFrameFormat::PixelFormat format)
{
    return format == QVideoFrameFormat::Format_YV12 || format == QVideoFrameFormat::Format_NV21;
}

// The planes of a frame of `size` in `format`; a half of an odd size is taken upwards.
std::array<PlaneShape, 3> shapes(QVideoFrameFormat::PixelFormat format, QSize size)
{
    // A 5x3 frame gets 3x2 chroma planes in the 4:2:0 formats, so the last column and row keep
    // their chroma. YUV422P halves the width only and gets 3x3.
    const int halfWidth = (size.width() + 1) / 2;
    const int halfHeight = (size.height() + 1) / 2;
    const PlaneShape luma { size, QRhiTexture::R8, 1 };
    if (interleaved(format))
        return { luma, PlaneShape { QSize(halfWidth, halfHeight), QRhiTexture::RG8, 2 }, PlaneShape {} };
    const QSize chroma(halfWidth, format == QVideoFrameFormat::Format_YUV422P ? size.height() : halfHeight);
    return { luma, PlaneShape { chroma, QRhiTexture::R8, 1 }, PlaneShape { chroma, QRhiTexture::R8, 1 } };
}

// Packs the layout flags, black offset, red and blue luma weights and range scales for the shader.
// In video range, luma code 16 less the offset 16/255 gives 0, and code 235 gives 219/255, which
// times 255/219 is 1; chroma spans 224 codes, hence its own scale. Any colour space other than
// BT.709, including an undefined one, takes the BT.601 weights, and any range other than full
// counts as video range.
Constants constantsOf(const QVideoFrameFormat& format)
{
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    const bool bt709 = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
    const QVideoFrameFormat::PixelFormat pixel = format.pixelFormat();
    return { { interleaved(pixel) ? 1.0f : 0.0f, swapped(pixel) ? 1.0f : 0.0f, full ? 0.0f : 16.0f / 255.0f, 0.0f },
             { bt709 ? 0.2126f : 0.299f, bt709 ? 0.0722f : 0.114f, full ? 1.0f : 255.0f / 219.0f,
               full ? 1.0f : 255.0f / 224.0f } };
}

GpuShaderFamily& family()
{
    static GpuShaderFamily shaders("gpupass.vert.qsb", "softwarevideo.frag.qsb", "SDR upload shader:");
    return shaders;
}

}

GpuSoftwareVideo::GpuSoftwareVideo() = default;

GpuSoftwareVideo::~GpuSoftwareVideo()
{
    release();
}

bool GpuSoftwareVideo::shaders(QShader& vertex, QShader& pixel)
{
    return family().load(vertex, pixel);
}

// Accepts only what the shader constants can describe. An undefined colour space or unknown
// transfer passes and is treated as ordinary SDR, while any transfer not listed, such as PQ or
// HLG, is refused. The viewport has to cover the whole frame because the draw has no cropping.
bool GpuSoftwareVideo::convertible(const QVideoFrame& frame)
{
    if (!frame.isValid() || frame.handleType() != QVideoFrame::NoHandle)
        return false;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        break;
    default:
        return false;
    }
    const QVideoFrameFormat format = frame.surfaceFormat();
    const QVideoFrameFormat::ColorSpace space = format.colorSpace();
    const QVideoFrameFormat::ColorTransfer transfer = format.colorTransfer();
    const bool knownSpace = space == QVideoFrameFormat::ColorSpace_Undefined
        || space == QVideoFrameFormat::ColorSpace_BT601 || space == QVideoFrameFormat::ColorSpace_BT709;
    const bool standardRange = transfer == QVideoFrameFormat::ColorTransfer_Unknown
        || transfer == QVideoFrameFormat::ColorTransfer_BT709 || transfer == QVideoFrameFormat::ColorTransfer_BT601
        || transfer == QVideoFrameFormat::ColorTransfer_Gamma22 || transfer == QVideoFrameFormat::ColorTransfer_Gamma28;
    return frame.rotation() == QtVideo::Rotation::None && !frame.mirrored() && knownSpace && standardRange
        && format.viewport() == QRect(QPoint(0, 0), frame.size());
}

// Drops whatever depends on the frame's size or format, users before the objects they refer to.
// The orientation buffer, constants and sampler survive. Clearing `frame` makes the next convert()
// draw again instead of taking its early return; outputTexture is shared, so another holder can
// keep the old picture alive.
void GpuSoftwareVideo::release()
{
    pipeline.reset();
    bindings.reset();
    target.reset();
    passDescriptor.reset();
    outputTexture.reset();
    for (auto& plane : planes)
        plane.reset();
    frame = QVideoFrame();
}

// The parts that do not depend on the frame, made once per QRhi.
bool GpuSoftwareVideo::prepare(QRhi* rhi)
{
    // The sampler doubles as the completion mark: it is made last and reset on failure, so a
    // half-finished setup is tried again on the next call.
    if (madeOn == rhi && sampler)
        return true;
    // The old bindings refer to the buffers replaced below, so they have to go first.
    release();
    madeOn = rhi;
    orientation = GpuPass::orientationBuffer(rhi);
    constants.reset(rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, sizeof(Constants)));
    sampler = GpuPass::linearSampler(rhi);
    if (!orientation || !constants->create() || !sampler) {
        sampler.reset();
        return false;
    }
    return true;
}

// Remakes the plane textures, output, bindings and pipeline for one combination of target size,
// frame size and pixel format. The three values that convert() compares are stored only at the
// end, after everything was created.
bool GpuSoftwareVideo::rebuild(QRhi* rhi, QSize size, const QVideoFrame& source)
{
    QShader vertex;
    QShader pixel;
    // Loaded before release(), so an unreadable pack leaves the existing output untouched.
    if (!shaders(vertex, pixel))
        return false;
    release();
    const std::array<PlaneShape, 3> shape = shapes(source.pixelFormat(), source.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        // A frame with two planes binds its chroma plane twice; the program never reads it.
        if (shape[i].bytesPerPixel == 0)
            continue;
        planes[i].reset(rhi->newTexture(shape[i].format, shape[i].size));
        if (!planes[i]->create()) {
            release();
            return false;
        }
    }
    // The binding layout has three plane slots whatever the format, and each needs a texture.
    QRhiTexture* third = planes[2] ? planes[2].get() : planes[1].get();
    outputTexture.reset(rhi->newTexture(QRhiTexture::RGBA8, size, 1, QRhiTexture::RenderTarget));
    target.reset(rhi->newTextureRenderTarget({ QRhiColorAttachment(outputTexture.get()) }));
    passDescriptor.reset(target->newCompatibleRenderPassDescriptor());
    target->setRenderPassDescriptor(passDescriptor.get());
    bindings.reset(rhi->newShaderResourceBindings());
    const auto fragment = QRhiShaderResourceBinding::FragmentStage;
    bindings->setBindings({ QRhiShaderResourceBinding::uniformBuffer(
                                0, QRhiShaderResourceBinding::VertexStage | fragment, orientation.get()),
                            QRhiShaderResourceBinding::uniformBuffer(1, fragment, constants.get()),
                            QRhiShaderResourceBinding::sampledTexture(2, fragment, planes[0].get(), sampler.get()),
                            QRhiShaderResourceBinding::sampledTexture(3, fragment, planes[1].get(), sampler.get()),
                            QRhiShaderResourceBinding::sampledTexture(4, fragment, third, sampler.get()) });
    // The order matters: the render target is built on the output texture, which therefore has to
    // be created first.
    if (!outputTexture->create() || !target->create() || !bindings->create()) {
        release();
        return false;
    }
    pipeline = GpuPass::pipeline(rhi, vertex, pixel, bindings.get(), passDescriptor.get());
    if (!pipeline) {
        release();
        return false;
    }
    targetSize = size;
    frameSize = source.size();
    pixelFormat = source.pixelFormat();
    return true;
}

// Queues every plane of the mapped frame, row by row into buffers of a 4-byte aligned stride.
// False when a plane holds fewer bytes than its shape needs.
bool GpuSoftwareVideo::upload(const QVideoFrame& mapped, QRhiResourceUpdateBatch* updates)
{
    const std::array<PlaneShape, 3> shape = shapes(mapped.pixelFormat(), mapped.size());
    for (int i = 0; i < 3; ++i) {
        if (shape[size_t(i)].bytesPerPixel == 0)
            continue;
        const QSize planeSize = shape[size_t(i)].size;
        const qsizetype rowBytes = qsizetype(planeSize.width()) * shape[size_t(i)].bytesPerPixel;
        const qsizetype line = mapped.bytesPerLine(i);
        const uchar* bits = i < mapped.planeCount() ? mapped.bits(i) : nullptr;
        // The last row need not carry its padding. With 3 rows, a line of 8 bytes and 5 bytes
        // used, 2 * 8 + 5 = 21 mapped bytes are enough. A line shorter than the row is refused,
        // since the copy below would run past it.
        if (!bits || line < rowBytes || mapped.mappedBytes(i) < (planeSize.height() - 1) * line + rowBytes)
            return false;
        // Rounds up to a multiple of four: 5 bytes become 8, and 8 stay 8.
        const qsizetype stride = (rowBytes + 3) & ~qsizetype(3);
        QByteArray& bytes = planeBytes[size_t(i)];
        // The last frame's buffer may still be held by the QRhi; never write into it.
        if (!bytes.isDetached() || bytes.size() != stride * planeSize.height())
            bytes = QByteArray(stride * planeSize.height(), Qt::Uninitialized);
        char* rows = bytes.data();
        for (int y = 0; y < planeSize.height(); ++y)
            std::memcpy(rows + y * stride, bits + y * line, size_t(rowBytes));
        QRhiTextureSubresourceUploadDescription description(bytes);
        description.setDataStride(quint32(stride));
        updates->uploadTexture(planes[size_t(i)].get(), QRhiTextureUploadDescription(QRhiTextureUploadEntry(0, 0, description)));
    }
    return true;
}

// Returns true only when the output holds `source` at the wanted size. A null QRhi or an
// unsuitable frame also forgets the remembered frame, so the next suitable one is drawn afresh.
bool GpuSoftwareVideo::convert(QRhi* rhi, const QVideoFrame& source, QSize size)
{
    const QSize wanted = size.width() < 1 || size.height() < 1 ? source.size() : size;
    if (!rhi || !convertible(source)) {
        frame = QVideoFrame();
        return false;
    }
    // Holding `frame` keeps its data alive, so equality really means the same frame and not a new
    // one in reused memory. The texture check matters because release() leaves targetSize as it
    // was.
    if (source == frame && wanted == targetSize && outputTexture)
        return true;
    if (!prepare(rhi))
        return false;
    if (wanted != targetSize || source.size() != frameSize || source.pixelFormat() != pixelFormat || !outputTexture) {
        if (!rebuild(rhi, wanted, source))
            return false;
    }
    // Mapping needs a non-const frame, so it is done on a copy that shares the data.
    QVideoFrame mapped = source;
    if (!mapped.map(QVideoFrame::ReadOnly))
        return false;
    QRhiResourceUpdateBatch* updates = rhi->nextResourceUpdateBatch();
    const bool uploaded = upload(mapped, updates);
    // The rows now lie in planeBytes, so the mapping can end before the GPU work is submitted.
    mapped.unmap();
    if (!uploaded) {
        // Batches come from a limited pool in the QRhi. One that never reaches a pass has to be
        // handed back by hand, here and when the frame cannot begin.
        updates->release();
        return false;
    }
    const GpuPass::Orientation rows = GpuPass::orientation(rhi);
    const Constants values = constantsOf(source.surfaceFormat());
    updates->updateDynamicBuffer(orientation.get(), 0, sizeof(rows), &rows);
    // Written for every conversion, because colour space and range can change between frames
    // without triggering rebuild().
    updates->updateDynamicBuffer(constants.get(), 0, sizeof(values), &values);
    QRhiCommandBuffer* commands = nullptr;
    if (rhi->beginOffscreenFrame(&commands) != QRhi::FrameOpSuccess) {
        updates->release();
        return false;
    }
    commands->beginPass(target.get(), Qt::black, { 1.0f, 0 }, updates);
    commands->setGraphicsPipeline(pipeline.get());
    commands->setViewport(QRhiViewport(0, 0, float(wanted.width()), float(wanted.height())));
    commands->setShaderResources();
    // No vertex buffer is bound; the vertex shader has to derive its three vertices itself.
    commands->draw(3);
    commands->endPass();
    // Ending an offscreen frame submits it and waits for the GPU, so the output is complete before
    // the frame is remembered and counted.
    if (rhi->endOffscreenFrame() != QRhi::FrameOpSuccess)
        return false;
    frame = source;
    ++converted;
    return true;
}
