/*
 * Reads a vertex and a fragment shader pack through a Qt search path and keeps both for later
 * calls. load() registers the path, takes the mutex and answers from the cache when it is filled;
 * otherwise it reads the vertex pack, then the pixel pack. The two caches are written together,
 * after both packs proved readable, so a valid vertexCache implies a valid pixelCache.
 */
#include "video/gpu/gpushaderfamily.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <mutex>

namespace {

const char* const SearchPrefix = "lumoringpu";

void ensureSearchPath()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A path registered earlier by the process wins; the resource folder is only the default.
        if (QDir::searchPaths(QLatin1StringView(SearchPrefix)).isEmpty())
            QDir::setSearchPaths(QLatin1StringView(SearchPrefix), { QStringLiteral(":/gpu") });
    });
}

// The pack's shader, or a text saying why there is none.
QShader read(const char* name, QString* problem)
{
    QFile file(QLatin1StringView(SearchPrefix) + QLatin1Char(':') + QLatin1StringView(name));
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("%1: %2").arg(QLatin1StringView(name), file.errorString());
        return {};
    }
    QShader shader = QShader::fromSerialized(file.readAll());
    if (!shader.isValid())
        *problem = QStringLiteral("%1: not a shader pack").arg(QLatin1StringView(name));
    return shader;
}

}

GpuShaderFamily::GpuShaderFamily(const char* vertex, const char* pixel, const char* warningPrefix)
    : vertexFile(vertex)
    , pixelFile(pixel)
    , prefix(warningPrefix)
{
}

bool GpuShaderFamily::load(QShader& vertex, QShader& pixel)
{
    ensureSearchPath();
    QMutexLocker lock(&mutex);
    if (vertexCache.isValid()) {
        vertex = vertexCache;
        pixel = pixelCache;
        return true;
    }
    QString problem;
    const QShader readVertex = read(vertexFile, &problem);
    // Skipped after a vertex failure, so `problem` still names the first pack that failed.
    const QShader readPixel = problem.isEmpty() ? read(pixelFile, &problem) : QShader();
    if (!problem.isEmpty()) {
        qWarning().noquote() << prefix << problem;
        return false;
    }
    vertexCache = readVertex;
    pixelCache = readPixel;
    vertex = vertexCache;
    pixel = pixelCache;
    return true;
}
