#pragma once

#include "media/cachebudget.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The folder of rendered linked-cue proxies and the rules around it: where it and the renderer
// tools are, the key that names a cue's proxy, whether a stored proxy may play, which proxies
// are pinned against pruning, the folder's byte budget, and the leftovers of interrupted
// renders. Everything runs on the GUI thread.
//
// A stored proxy path is only ever trusted in its one expected form: the cache folder, the
// record's key and ".mov". A project file can carry any text there; anything else is neither
// opened nor deleted.
class ProxyCache
{
public:
    static constexpr qint64 BudgetBytes = 21474836480ll; // 20 GiB, whatever the file names
    static constexpr qint64 AbandonedRenderAgeSeconds = 86400;

    // LUMORIN_PROXY_CACHE when set and not empty, else the per-user cache's "LinkedProxies".
    static QString directory();
    // "ffmpeg" or "ffprobe": the program folder's "renderer", then "../third_party/renderer",
    // then the search path; an absolute path, or empty when none has it.
    static QString tool(const QString& name);
    // The key of a linked cue's proxy: hex SHA-256 over its sources (path, size, time, start
    // and end bytes), its track records, durationMs and audioMode. Empty when a source is
    // missing or unreadable.
    static QByteArray fingerprint(const QJsonObject& cue, const QString& projectPath);
    // The level in dB of a track (or cue) record as an expression of t (seconds) for the
    // renderer's audio evaluator: linear ramps through the gain markers in stored order.
    static QString dbExpression(const QJsonObject& record);
    // The proxy a cue may play, else empty: linked, enabled, in the expected place, and
    // rendered from exactly the sources the cue has now.
    static QString validPath(const QJsonObject& cue, const QString& projectPath);
    // Where the proxy of a key belongs.
    static QString expectedPath(const QString& key);
    // The record's path when it has the one trusted form for its key, else empty.
    static QString trustedPath(const QJsonObject& proxyRecord);

    static void protectProject(const QJsonArray& cues);
    static QSet<QString> pinned();
    static CacheBudget::Result prune(const QStringList& extraProtected, qint64 neededBytes);
    static void removeAbandonedRenders();

    static QString proxyNamePattern();
};
