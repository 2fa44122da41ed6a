/*
 * Stands in where no adapters can be listed: the list stays empty and the reason given at
 * construction is handed back unchanged.
 */
#include "platform/gpu/gpuadapters.h"

namespace {

class NullGpuAdapters : public GpuAdapters
{
public:
    explicit NullGpuAdapters(QString reason)
        : reason(std::move(reason))
    {
    }
    QList<GpuAdapter> list() const override { return {}; }
    QString unavailableReason() const override { return reason; }

private:
    const QString reason;
};

}

std::unique_ptr<GpuAdapters> nullGpuAdapters(const QString& reason)
{
    return std::make_unique<NullGpuAdapters>(reason);
}
