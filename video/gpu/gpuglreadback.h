#pragma once

#include <QSize>
#include <QtGlobal>

class QRhi;
class QRhiTexture;
struct __GLsync;

// One fence in the OpenGL command stream of a QRhi: set after some work was issued, then asked
// without waiting whether the GPU has reached it. GUI thread, with the QRhi's context current.
class GpuGlFence
{
public:
    GpuGlFence() = default;
    ~GpuGlFence();
    GpuGlFence(const GpuGlFence&) = delete;
    GpuGlFence& operator=(const GpuGlFence&) = delete;

    enum class State { None, Pending, Signalled, Failed };

    // Replaces any earlier fence and flushes, so the fence reaches the GPU.
    bool set();
    // Never waits: Pending while the GPU is still before the fence.
    State poll();
    // Waits at most `timeoutNs` (the synchronous composer's path only).
    State wait(qint64 timeoutNs);
    void clear();
    bool pending() const { return sync != nullptr; }

private:
    __GLsync* sync = nullptr;
};

// One read-back slot of the staging ring: the picture of a texture is copied into a pixel
// buffer object on the GPU timeline, fenced, and mapped once the fence has signalled, so the
// GUI thread never waits for the GPU. The rows come back top row first whatever the API's
// framebuffer orientation. GUI thread, with the QRhi's context current (makeCurrent).
class GpuGlReadback
{
public:
    GpuGlReadback() = default;
    ~GpuGlReadback();
    GpuGlReadback(const GpuGlReadback&) = delete;
    GpuGlReadback& operator=(const GpuGlReadback&) = delete;

    static bool makeCurrent(QRhi* rhi);

    // Issues the copy of `texture` (RGBA 8-bit, `size`) and the fence; false when a GL object
    // could not be made.
    bool start(QRhi* rhi, QRhiTexture* texture, QSize size);
    GpuGlFence& fence() { return done; }
    // Copies the finished picture, `size.width()` x 4 bytes per row, into `rows` (one row
    // every `bytesPerLine` bytes). False when the buffer could not be mapped.
    bool copyTo(uchar* rows, qsizetype bytesPerLine);
    bool allocated() const { return buffer != 0; }
    void release();

private:
    unsigned buffer = 0;
    unsigned framebuffer = 0;
    qsizetype bufferBytes = 0;
    QSize copied;
    bool bottomUp = false;
    GpuGlFence done;
};
