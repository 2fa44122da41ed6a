/*
 * Keeps copies of composed pictures in textures, charged against one atomic byte count for the
 * process. store() reserves the bytes before it creates the texture and gives them back on
 * failure; clear() returns all that this cache holds, on a scope change or destruction.
 */
#include "video/gpu/gputransitioncache.h"

#include <rhi/qrhi.h>

#include <atomic>

namespace {

std::atomic<quint64> processTotal { 0 };

constexpr quint64 MiB = 1024 * 1024;

quint64 budgetFromEnvironment()
{
    bool numeric = false;
    const qint64 value = qEnvironmentVariable("LUMORIN_TRANSITION_CACHE_MIB").trimmed().toLongLong(&numeric);
    // Unset or unreadable text and values such as 300 give 256 MiB; -5 gives 0, which lets no
    // picture in.
    if (!numeric || value > 256)
        return 256 * MiB;
    return value < 0 ? 0 : quint64(value) * MiB;
}

}

GpuTransitionCache::~GpuTransitionCache()
{
    clear();
}

quint64 GpuTransitionCache::limit()
{
    static const quint64 budget = budgetFromEnvironment();
    return budget;
}

quint64 GpuTransitionCache::total()
{
    return processTotal.load();
}

void GpuTransitionCache::enterScope(const QString& next)
{
    if (next == scope)
        return;
    clear();
    scope = next;
}

// The cache keeps ownership: the pointer is valid until clear() runs.
QRhiTexture* GpuTransitionCache::find(const QString& key) const
{
    const auto found = pictures.find(key);
    return found == pictures.end() ? nullptr : found->second.get();
}

bool GpuTransitionCache::store(QRhi* rhi, QRhiResourceUpdateBatch* updates, const QString& key, QRhiTexture* picture,
                               QSize size)
{
    // Four bytes per RGBA8 pixel: 1920x1080 takes 8294400 bytes, so 256 MiB holds 32 such
    // pictures.
    const quint64 bytes = quint64(size.width()) * quint64(size.height()) * 4;
    // One attempt to reserve: a picture that loses the race to another renderer is not kept.
    quint64 seen = processTotal.load();
    if (seen + bytes > limit() || !processTotal.compare_exchange_strong(seen, seen + bytes))
        return false;
    std::unique_ptr<QRhiTexture> copy(rhi->newTexture(QRhiTexture::RGBA8, size, 1, QRhiTexture::UsedAsTransferSource));
    if (!copy->create()) {
        processTotal.fetch_sub(bytes);
        return false;
    }
    // Only queued here; the copy is filled when the caller's batch is submitted.
    updates->copyTexture(copy.get(), picture);
    pictures[key] = std::move(copy);
    heldBytes += bytes;
    return true;
}

void GpuTransitionCache::clear()
{
    pictures.clear();
    processTotal.fetch_sub(heldBytes);
    heldBytes = 0;
}
