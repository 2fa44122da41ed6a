/*
 * Copies a texture into a pixel buffer object, fences the copy and later maps the buffer into the
 * caller's rows. The order is `start`, then polling the fence until it is Signalled, then
 * `copyTo`; after that the next `start` reuses the buffer and framebuffer. The GL functions are
 * those of the context current at each call, so `start` and `copyTo` return false without one.
 */
#include "video/gpu/gpuglreadback.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <rhi/qrhi.h>

#include <cstring>

namespace {

QOpenGLExtraFunctions* gl()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? context->extraFunctions() : nullptr;
}

}

GpuGlFence::~GpuGlFence()
{
    clear();
}

void GpuGlFence::clear()
{
    if (!sync)
        return;
    if (QOpenGLExtraFunctions* f = gl())
        f->glDeleteSync(sync);
    sync = nullptr;
}

bool GpuGlFence::set()
{
    clear();
    QOpenGLExtraFunctions* f = gl();
    if (!f)
        return false;
    sync = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // `wait` passes no flush flag, so without this flush the fence could stay in the driver's
    // queue and a poll could answer Pending again and again.
    f->glFlush();
    return sync != nullptr;
}

GpuGlFence::State GpuGlFence::wait(qint64 timeoutNs)
{
    if (!sync)
        return State::None;
    QOpenGLExtraFunctions* f = gl();
    if (!f)
        return State::Failed;
    // A negative timeout becomes 0, which only asks for the state.
    switch (f->glClientWaitSync(sync, 0, GLuint64(qMax<qint64>(0, timeoutNs)))) {
    case GL_ALREADY_SIGNALED:
    case GL_CONDITION_SATISFIED:
        // A signalled fence is used up: the next call answers None. A timeout keeps it for another
        // try.
        clear();
        return State::Signalled;
    case GL_TIMEOUT_EXPIRED:
        return State::Pending;
    default:
        return State::Failed;
    }
}

GpuGlFence::State GpuGlFence::poll()
{
    return wait(0);
}

GpuGlReadback::~GpuGlReadback()
{
    release();
}

bool GpuGlReadback::makeCurrent(QRhi* rhi)
{
    return rhi && rhi->makeThreadLocalNativeContextCurrent() && gl();
}

void GpuGlReadback::release()
{
    done.clear();
    QOpenGLExtraFunctions* f = gl();
    if (f && buffer)
        f->glDeleteBuffers(1, &buffer);
    if (f && framebuffer)
        f->glDeleteFramebuffers(1, &framebuffer);
    buffer = 0;
    framebuffer = 0;
    bufferBytes = 0;
}

bool GpuGlReadback::start(QRhi* rhi, QRhiTexture* texture, QSize size)
{
    QOpenGLExtraFunctions* f = gl();
    if (!f || !texture)
        return false;
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
    // Errors left by earlier work on the context are not this copy's.
    for (int i = 0; i < 16 && f->glGetError() != GL_NO_ERROR; ++i) {
    }
    if (!buffer)
        f->glGenBuffers(1, &buffer);
    if (!framebuffer)
        f->glGenFramebuffers(1, &framebuffer);
    if (!buffer || !framebuffer)
        return false;
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    // Storage is made anew only when the byte count changes: 640 x 360 and 360 x 640 both need
    // 921600 bytes and share it, and `copied` carries the shape.
    if (bytes != bufferBytes) {
        f->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        bufferBytes = bytes;
    }
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              GLuint(texture->nativeTexture().object), 0);
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, so the pixels go
    // there and not to the caller's memory.
    f->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    copied = size;
    bottomUp = rhi->isYUpInFramebuffer();
    return f->glGetError() == GL_NO_ERROR && done.set();
}

bool GpuGlReadback::copyTo(uchar* rows, qsizetype bytesPerLine)
{
    QOpenGLExtraFunctions* f = gl();
    if (!f || !buffer)
        return false;
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    const auto* mapped = static_cast<const uchar*>(f->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bufferBytes, GL_MAP_READ_BIT));
    if (!mapped) {
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return false;
    }
    const qsizetype rowBytes = qsizetype(copied.width()) * 4;
    const int height = copied.height();
    for (int y = 0; y < height; ++y) {
        // For a picture 4 rows high stored bottom row first, row 0 is taken from source row 3 and
        // row 3 from source row 0.
        const int source = bottomUp ? height - 1 - y : y;
        std::memcpy(rows + y * bytesPerLine, mapped + source * rowBytes, size_t(rowBytes));
    }
    f->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return true;
}
