#pragma once

#include <QMutex>
#include <rhi/qshader.h>

// The two shader packs of one pixel pass family (vertex and fragment), built into the program
// at build time for every graphics API and read once per process. A pack that is missing or
// cannot be read makes the family unusable: the first such failure of each call is logged with
// the family's prefix, and nothing is cached, so the next call tries again. The packs are found
// under the search path "lumoringpu" (QDir::setSearchPaths), which is the program's own resource
// folder unless the process chose another. Any thread.
class GpuShaderFamily
{
public:
    GpuShaderFamily(const char* vertexFile, const char* pixelFile, const char* warningPrefix);

    // Both stages, or false (with a warning) when a pack is unusable.
    bool load(QShader& vertex, QShader& pixel);

private:
    const char* vertexFile;
    const char* pixelFile;
    const char* prefix;
    QMutex mutex;
    QShader vertexCache;
    QShader pixelCache;
};
