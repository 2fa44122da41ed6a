/*
 * Asks the media plug-in for its copy pool's figures and self-check through two functions looked
 * up by name, so the program needs no link to it. Both calls go through one library object, and a
 * function that is not found becomes an ordinary result.
 */
#include "video/gpu/qtmediacopypool.h"

#include <QLibrary>
#include <QLibraryInfo>

#include <cstring>
#include <mutex>

namespace {

// The record the statistics entry point fills (64 bytes, little-endian).
struct CopyPoolRecord
{
    // Size and version are filled in before the call; the entry point receives them with the rest
    // of the record.
    quint32 size = 64;
    quint32 version = 1;
    quint64 allocations = 0;
    quint64 reuses = 0;
    quint64 activeTextures = 0;
    quint64 peakActiveTextures = 0;
    quint64 idleBytes = 0;
    quint64 peakIdleBytes = 0;
    quint32 enabled = 0;
    quint32 idleBudgetMiB = 64;
};
// Two pairs of 32-bit fields around six 64-bit counters give 8 + 48 + 8 = 64 bytes without
// padding. The plug-in writes through a raw pointer, so a changed layout would corrupt the
// figures.
static_assert(sizeof(CopyPoolRecord) == 64);

using StatisticsEntry = qint32 (*)(CopyPoolRecord*);
using SelfTestEntry = qint32 (*)();

// The FFmpeg media plug-in that this program's Qt loads; released at process exit.
QLibrary& plugin()
{
    static QLibrary library;
    static std::once_flag once;
    std::call_once(once, [] {
        library.setFileName(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/multimedia/ffmpegmediaplugin"));
    });
    return library;
}

StatisticsEntry statisticsEntry()
{
    // A failed lookup is kept as well: a null entry is not tried again in this process.
    static const StatisticsEntry entry =
        reinterpret_cast<StatisticsEntry>(plugin().resolve("LumorinD3D11GetCopyPoolStatisticsV1"));
    return entry;
}

}

namespace QtMediaCopyPool {

QJsonObject statistics()
{
    const StatisticsEntry entry = statisticsEntry();
    CopyPoolRecord record;
    // A zero return means the record was not filled, and its defaults must not pass for real
    // figures.
    if (!entry || entry(&record) == 0)
        return { { QStringLiteral("available"), false } };
    return {
        { QStringLiteral("available"), true },
        { QStringLiteral("enabled"), record.enabled != 0 },
        { QStringLiteral("allocations"), qint64(record.allocations) },
        { QStringLiteral("reuses"), qint64(record.reuses) },
        { QStringLiteral("activeTextures"), qint64(record.activeTextures) },
        { QStringLiteral("peakActiveTextures"), qint64(record.peakActiveTextures) },
        { QStringLiteral("idleMiB"), double(record.idleBytes) / 1048576.0 },
        { QStringLiteral("peakIdleMiB"), double(record.peakIdleBytes) / 1048576.0 },
        { QStringLiteral("idleBudgetMiB"), qint64(record.idleBudgetMiB) },
    };
}

int selfTest()
{
    const auto entry = reinterpret_cast<SelfTestEntry>(plugin().resolve("LumorinD3D11CopyPoolSelfTestV1"));
    return entry ? entry() : MissingEntryPoint;
}

}
