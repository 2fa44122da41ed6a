#include "video/gpu/gpuvideomemory.h"

#include "video/gpu/gpuglreadback.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {

// GL_NVX_gpu_memory_info, given in KiB.
constexpr GLenum DedicatedVideoMemoryNvx = 0x9047;
constexpr GLenum TotalAvailableMemoryNvx = 0x9048;
constexpr GLenum CurrentAvailableMemoryNvx = 0x9049;

double mebibytes(GLint kibibytes)
{
    return double(kibibytes) / 1024.0;
}

// The driver's answer to one query, or -1 when it raised an error or gave nothing usable.
GLint queried(QOpenGLFunctions* f, GLenum name)
{
    GLint value = -1;
    f->glGetIntegerv(name, &value);
    return f->glGetError() == GL_NO_ERROR ? value : -1;
}

}

QJsonObject gpuVideoMemory(QRhi* rhi)
{
    QJsonObject memory;
    if (!GpuGlReadback::makeCurrent(rhi))
        return memory;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context->hasExtension(QByteArrayLiteral("GL_NVX_gpu_memory_info")))
        return memory;
    QOpenGLFunctions* f = context->functions();
    // Errors left by earlier work on the context are not these queries'.
    for (int i = 0; i < 16 && f->glGetError() != GL_NO_ERROR; ++i) {
    }
    const GLint dedicated = queried(f, DedicatedVideoMemoryNvx);
    const GLint budget = queried(f, TotalAvailableMemoryNvx);
    const GLint available = queried(f, CurrentAvailableMemoryNvx);
    if (dedicated >= 0)
        memory.insert(QStringLiteral("dedicatedMiB"), mebibytes(dedicated));
    if (budget >= 0)
        memory.insert(QStringLiteral("budgetMiB"), mebibytes(budget));
    if (budget >= 0 && available >= 0)
        memory.insert(QStringLiteral("usageMiB"), mebibytes(budget - available));
    return memory;
}
