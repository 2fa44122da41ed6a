#pragma once

#include "video/cpuvideocompositor.h"
#include "video/gpu/gpuscene.h"

#include <memory>

class GpuOutputRenderer;

// The off-screen output compositor on the GPU: output requests go to its own GPU output
// renderer and their images come back later through `onOutput`, with the token unchanged.
// Identical requests cost nothing; a request that finds the renderer's read-back ring full is
// skipped (the next one goes through); images of an older generation never reach `onOutput`.
// Once the renderer has failed, output images compose on the CPU at once, as the CPU
// compositor's do. GUI thread only.
class GpuVideoCompositor : public CpuVideoCompositor
{
public:
    GpuVideoCompositor();
    ~GpuVideoCompositor() override;

    bool rendererReady() const;
    void requestOutput(QSize size, const QJsonObject& composition, double fade, bool alpha,
                       const GpuOutputToken& token) override;
    void invalidateOutput(quint64 generation) override;
    QImage outputImage(QSize size, const QJsonObject& composition, double fade, bool alpha) override;
    QJsonObject outputStatistics() const override;

private:
    void deliver(const QImage& image, const GpuOutputToken& token, qint64 latencyUs);

    std::unique_ptr<GpuOutputRenderer> renderer;
    GpuPictureFrame frames;
    quint64 readbacks = 0;
    qint64 readbackNs = 0;
    // Expires with the compositor: a receiver may drop it from inside a request.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};
