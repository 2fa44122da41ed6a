/*
 * Names each rendered proxy by a hash of what it was made from and decides whether a stored one
 * may play. A cue's stored path must first have the form its key dictates; then the key is
 * computed afresh from the cue's present sources and has to agree. Pruning is left to CacheBudget,
 * which gets the caller's protected paths together with a process-wide set of pins that
 * protectProject replaces. The lookup of the renderer tools and the gain expressions for its audio
 * filter are here as well.
 */
#include "media/proxycache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

constexpr qint64 SampleBytes = 65536;

// Built on first use and shared by protectProject, pinned and prune. It has no lock, so these
// calls must stay on one thread.
QSet<QString>& projectPins()
{
    static QSet<QString> pins;
    return pins;
}

QString number(double value)
{
    // Twelve significant digits drop binary noise, so 0.1 + 0.2 is written as 0.3. The decimal
    // sign is a point in every locale, as the renderer's expressions need.
    return QString::number(value, 'g', 12);
}

// SHA-256 of the first 64 KiB and, for longer files, of the last 64 KiB that do not overlap
// them: at most 128 KiB read whatever the file's length.
QByteArray sampleHash(QFile& file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(file.read(SampleBytes));
    const qint64 size = file.size();
    // A file of 100000 bytes is read on from 65536, one of 200000 from 134464. Bytes between the
    // two samples go unread; a change there shows only through the size and time that fingerprint
    // adds.
    if (size > SampleBytes && file.seek(std::max(size - SampleBytes, SampleBytes)))
        hash.addData(file.readAll());
    return hash.result().toHex();
}

QString absoluteMediaPath(const QString& mediaPath, const QString& projectPath)
{
    if (QDir::isAbsolutePath(mediaPath))
        return QDir::cleanPath(mediaPath);
    // Relative media paths count from the project file's folder, or from the current folder while
    // there is no project path.
    const QDir base = projectPath.isEmpty() ? QDir::current() : QFileInfo(projectPath).absoluteDir();
    return QDir::cleanPath(base.absoluteFilePath(mediaPath));
}

// Keys become file names, so separators and dots must not get through. Upper case is refused too,
// since toHex writes lower case.
bool isKey(const QString& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(key).hasMatch();
}

} // namespace

QString ProxyCache::directory()
{
    const QString configured = qEnvironmentVariable("LUMORIN_PROXY_CACHE");
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/LinkedProxies");
}

QString ProxyCache::tool(const QString& name)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QStringList beside { programFolder + QStringLiteral("/renderer"),
                               programFolder + QStringLiteral("/../third_party/renderer") };
    // Given a list of folders, findExecutable looks only in those, so the system's search path
    // takes a second call.
    QString found = QStandardPaths::findExecutable(name, beside);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(found).absoluteFilePath());
}

QByteArray ProxyCache::fingerprint(const QJsonObject& cue, const QString& projectPath)
{
    QJsonArray tracks;
    for (const QJsonValue& value : cue.value(QStringLiteral("mediaTracks")).toArray()) {
        QJsonObject track = value.toObject();
        const QString path = absoluteMediaPath(track.value(QStringLiteral("mediaPath")).toString(), projectPath);
        const QFileInfo info(path);
        QFile file(path);
        // One unreadable source voids the whole key; validPath takes an empty key as no match.
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            return QByteArray();
        track.insert(QStringLiteral("mediaPath"), path);
        // Left out of the hash, so records that differ only in this field share one proxy.
        track.remove(QStringLiteral("sourceCueId"));
        track.insert(QStringLiteral("fileSize"), double(info.size()));
        track.insert(QStringLiteral("modified"), double(info.lastModified(QTimeZone::UTC).toMSecsSinceEpoch()));
        track.insert(QStringLiteral("sampleSha256"), QString::fromLatin1(sampleHash(file)));
        tracks.append(track);
    }
    const QJsonValue audioMode = cue.value(QStringLiteral("audioMode"));
    const QJsonValue durationMs = cue.value(QStringLiteral("durationMs"));
    // A missing field and an explicit null give the same key. The revision is hashed as well:
    // changing its text makes every key computed before it stop matching.
    const QJsonObject record { { "audioMode", audioMode.isUndefined() ? QJsonValue() : audioMode },
                               { "durationMs", durationMs.isUndefined() ? QJsonValue() : durationMs },
                               { "revision", "linked-prores-pcm-surround-v3" },
                               { "tracks", tracks } };
    // QJsonObject keeps its keys in ascending order, so the compact text is canonical.
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

QString ProxyCache::dbExpression(const QJsonObject& record)
{
    const double gainDb = record.value(QStringLiteral("gainDb")).toDouble(0.0);
    const QJsonArray markers = record.value(QStringLiteral("gainMarkers")).toArray();
    if (markers.isEmpty())
        return number(gainDb);
    auto position = [&markers](qsizetype index) { return markers.at(index).toObject().value(QStringLiteral("positionMs")).toDouble() / 1000.0; };
    auto level = [&markers](qsizetype index) { return markers.at(index).toObject().value(QStringLiteral("db")).toDouble(); };
    // Built from the last marker backwards, so the first marker's test ends up outermost and the
    // last level holds from its marker on. With gainDb -6 and markers of 0 dB at 1 s and -10 dB at
    // 3 s, the result is if(lt(t,1),(-6+(6)*(t-0)/1),if(lt(t,3),(0+(-10)*(t-1)/2),-10)), which is
    // -5 at t = 2.
    QString expression = number(level(markers.size() - 1));
    for (qsizetype index = markers.size() - 1; index >= 0; --index) {
        const double p = position(index);
        const double d = level(index);
        // The stretch before the first marker ramps from gainDb at time 0.
        const double p0 = index > 0 ? position(index - 1) : 0.0;
        const double d0 = index > 0 ? level(index - 1) : gainDb;
        // Markers at the same time or out of order, or a first one at 0, would divide by zero or
        // run backwards; they get the marker's constant level instead.
        const QString segment = p > p0
            ? QStringLiteral("(%1+(%2)*(t-%3)/%4)").arg(number(d0), number(d - d0), number(p0), number(p - p0))
            : number(d);
        expression = QStringLiteral("if(lt(t,%1),%2,%3)").arg(number(p), segment, expression);
    }
    return expression;
}

// The key is not checked here; trustedPath does that before it calls.
QString ProxyCache::expectedPath(const QString& key)
{
    return QDir::cleanPath(QDir(directory()).absoluteFilePath(key + QStringLiteral(".mov")));
}

QString ProxyCache::trustedPath(const QJsonObject& proxyRecord)
{
    const QString key = proxyRecord.value(QStringLiteral("key")).toString();
    const QString path = proxyRecord.value(QStringLiteral("path")).toString();
    if (!isKey(key) || path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    const QString expected = expectedPath(key);
    if (QDir::cleanPath(path) != expected)
        return QString();
    // The name is right; the file itself must also be a plain file really lying in the folder.
    const QFileInfo info(expected);
    // Both sides are resolved, so a cache lying behind a link further up still compares equal. A
    // file that does not exist passes, which is why validPath tests for it separately.
    if (info.exists() && (info.isSymLink() || !info.isFile()
                          || QFileInfo(info.canonicalFilePath()).absolutePath() != QFileInfo(directory()).canonicalFilePath()))
        return QString();
    return expected;
}

QString ProxyCache::validPath(const QJsonObject& cue, const QString& projectPath)
{
    const QJsonObject proxy = cue.value(QStringLiteral("proxy")).toObject();
    // A cue without the linked flag has no proxy, while a proxy record without the enabled flag
    // counts as enabled.
    if (!cue.value(QStringLiteral("linked")).toBool(false) || !proxy.value(QStringLiteral("enabled")).toBool(true))
        return QString();
    const QString path = trustedPath(proxy);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    // Comes last because it opens and samples every source file, while the tests above only look
    // at the record and one path.
    const QByteArray key = fingerprint(cue, projectPath);
    if (key.isEmpty() || key != proxy.value(QStringLiteral("key")).toString().toLatin1())
        return QString();
    return path;
}

void ProxyCache::protectProject(const QJsonArray& cues)
{
    QSet<QString> pins;
    for (const QJsonValue& cue : cues) {
        const QString path = cue.toObject().value(QStringLiteral("proxy")).toObject().value(QStringLiteral("path")).toString();
        if (!path.isEmpty())
            pins.insert(QFileInfo(path).absoluteFilePath());
    }
    // Replaces the set instead of adding to it, so paths from an earlier call are no longer
    // pinned.
    projectPins() = pins;
}

QSet<QString> ProxyCache::pinned()
{
    return projectPins();
}

// Must stay in step with expectedPath: proxies named in any other way would still use up the
// budget but could not be pruned.
QString ProxyCache::proxyNamePattern()
{
    return QStringLiteral("^[0-9a-f]{64}\\.mov$");
}

// With neededBytes 0 this only trims the folder to its budget. Protected files can keep it above
// that even when ok is true, so a caller that needs the room has to compare usedBytes itself.
CacheBudget::Result ProxyCache::prune(const QStringList& extraProtected, qint64 neededBytes)
{
    static const QRegularExpression pattern(proxyNamePattern());
    QStringList protectedPaths = extraProtected;
    protectedPaths += projectPins().values();
    return CacheBudget::prune(directory(), BudgetBytes, neededBytes, protectedPaths, pattern);
}

void ProxyCache::removeAbandonedRenders()
{
    const QString folder = directory();
    // These deletions bypass CacheBudget::prune and its own link test, so the folder is tested
    // here. Going through prune would not help: render names do not match the proxy pattern, so it
    // would count them but leave them.
    if (CacheBudget::reachedThroughLink(folder))
        return;
    static const QRegularExpression pattern(QStringLiteral("^render-[A-Za-z0-9]{6}\\.mov$"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList files
        = QDir(folder).entryInfoList({ QStringLiteral("render-*.mov") }, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& file : files) {
        // The wildcard above also lets through longer names, which the pattern sorts out. A render
        // still being written keeps a recent time and stays, as does a file dated in the future,
        // whose age is negative.
        if (pattern.match(file.fileName()).hasMatch()
            && file.lastModified(QTimeZone::UTC).secsTo(now) > AbandonedRenderAgeSeconds)
            QFile::remove(file.absoluteFilePath());
    }
}
