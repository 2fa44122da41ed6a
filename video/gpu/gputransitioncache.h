#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>

class QRhi;
class QRhiResourceUpdateBatch;
class QRhiTexture;

// The composed pictures of a crossfade, kept so the same crossfade shown again costs one
// texture copy per picture instead of a render. All renderers of the process share one byte
// budget (LUMORIN_TRANSITION_CACHE_MIB, 0..256 MiB, 256 when unset or unreadable, 0 turns the
// cache off); a picture is kept only while the budget has room for it and is never evicted on
// its own: the whole cache goes when its scope changes. GUI thread, except the shared total,
// which is atomic.
class GpuTransitionCache
{
public:
    GpuTransitionCache() = default;
    ~GpuTransitionCache();
    GpuTransitionCache(const GpuTransitionCache&) = delete;
    GpuTransitionCache& operator=(const GpuTransitionCache&) = delete;

    static quint64 limit();
    // Bytes all caches of the process hold now.
    static quint64 total();

    // Empties the cache when `scope` differs from the one its pictures belong to.
    void enterScope(const QString& scope);
    QRhiTexture* find(const QString& key) const;
    // Copies `picture` into a new cached texture when the budget allows; false when not kept.
    bool store(QRhi* rhi, QRhiResourceUpdateBatch* updates, const QString& key, QRhiTexture* picture, QSize size);
    void clear();

    quint64 bytes() const { return heldBytes; }
    quint64 hits = 0;
    quint64 misses = 0;

private:
    QString scope;
    std::map<QString, std::unique_ptr<QRhiTexture>> pictures;
    quint64 heldBytes = 0;
};
