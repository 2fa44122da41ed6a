#pragma once

#include "video/gpu/gpurhiforward.h"

#include <QSize>

#include <memory>

// What the converter and the effect filter share: one triangle over the target drawn by
// "gpupass.vert", whose orientation block (binding 0) keeps rows in memory order on every
// graphics API, a linear clamped sampler, and a plain pipeline (no blending, no culling).
namespace GpuPass {

// The orientation block: x is the clip-space sign of the first row, y is 1 where the API's
// render targets hold the picture's bottom line first (as the composition scene writes them).
struct Orientation
{
    float values[4];
};
Orientation orientation(QRhi* rhi);

// A 16-byte dynamic uniform buffer for the orientation block; its user writes it with every
// frame it draws.
std::unique_ptr<QRhiBuffer> orientationBuffer(QRhi* rhi);
std::unique_ptr<QRhiSampler> linearSampler(QRhi* rhi);
// Null when the pipeline cannot be made.
std::unique_ptr<QRhiGraphicsPipeline> pipeline(QRhi* rhi, const QShader& vertex, const QShader& pixel,
                                               QRhiShaderResourceBindings* bindings,
                                               QRhiRenderPassDescriptor* target);

}
