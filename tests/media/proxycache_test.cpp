/*
 * Runs ProxyCache against two temporary folders, one for source media and one as the cache. init
 * points the cache there through an environment variable, empties it and writes the source file
 * anew before each test and data row. The fingerprint and path tests build a cue as JSON with
 * linkedCue and change one thing at a time; the resulting key is also the file name of a finished
 * proxy. The others age or place files and look at what ProxyCache removes, keeps or finds. Pinned
 * paths stay inside ProxyCache between calls, so the test that sets them clears them again.
 */
#include "media/proxycache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QScopeGuard>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The proxy cache's rules: the key of a cue's sources, the one trusted place of a stored proxy,
// the gain expression, pinning and the leftovers of interrupted renders.

namespace {

// WriteOnly truncates, so writing a path a second time replaces its contents and renews its
// modification time.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void setAge(const QString& path, qint64 seconds)
{
    QFile file(path);
    // ReadWrite keeps the contents; WriteOnly alone would cut the file to zero length.
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime);
}

// Changes one byte of a file and gives it back its old modification time.
void patchByte(const QString& path, qint64 offset)
{
    // Taken before the write, which changes it. The time is part of the fingerprint, so without
    // restoring it any patched byte would alter the key, whether that byte is read or not.
    const QDateTime modified = QFileInfo(path).lastModified(QTimeZone::UTC);
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.seek(offset);
    const char byte = file.read(1).at(0);
    // Reading the byte moved the position on by one, so it has to be set back to overwrite the
    // same byte.
    file.seek(offset);
    // XOR with a value other than 0 yields a different byte whatever was there.
    file.write(QByteArray(1, char(byte ^ 0x5A)));
    // Buffered data has to reach the file before the time is set; written later, at close, it
    // would renew the time.
    file.flush();
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

QJsonObject linkedCue(const QJsonArray& tracks)
{
    return QJsonObject { { "id", "cue-1" }, { "linked", true }, { "audioMode", "Stereo" }, { "durationMs", 2000 }, { "mediaTracks", tracks } };
}

} // namespace

class ProxyCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fingerprintFollowsWhatIsRendered();
    void fingerprintReadsOnlyTheEnds_data();
    void fingerprintReadsOnlyTheEnds();
    void storedPathsAreTrustedOnlyInTheirPlace_data();
    void storedPathsAreTrustedOnlyInTheirPlace();
    void gainExpressions_data();
    void gainExpressions();
    void pinnedProxiesSurvivePruning();
    void abandonedRendersGoAfterADay();
    void toolsBesideTheProgramComeFirst();

private:
    // Both folders live as long as the test object, so files carry over from one test to the next.
    // init clears the cache but leaves sources alone, apart from rewriting the source file.
    QTemporaryDir sources;
    QTemporaryDir cache;
    QString source;
};

void ProxyCacheTest::init()
{
    qputenv("LUMORIN_PROXY_CACHE", cache.path().toUtf8());
    // System also lists links whose target is gone. Removing a link deletes the link itself, not
    // the file it points at.
    for (const QFileInfo& file : QDir(cache.path()).entryInfoList(QDir::Files | QDir::System | QDir::Hidden))
        QFile::remove(file.absoluteFilePath());
    source = QDir(sources.path()).filePath(QStringLiteral("source.wav"));
    QVERIFY(writeBytes(source, QByteArray(1000, 's')));
}

void ProxyCacheTest::fingerprintFollowsWhatIsRendered()
{
    const QJsonObject track { { "kind", "audio" }, { "mediaPath", source }, { "sourceCueId", "a" }, { "gainDb", 0 } };
    const QJsonObject cue = linkedCue({ track });
    // The second argument is the path of the project file. It can stay empty here because the
    // media path is absolute.
    const QByteArray key = ProxyCache::fingerprint(cue, QString());
    QCOMPARE(key.size(), 64);

    QJsonObject otherSourceCue = track;
    otherSourceCue.insert(QStringLiteral("sourceCueId"), QStringLiteral("b"));
    QCOMPARE(ProxyCache::fingerprint(linkedCue({ otherSourceCue }), QString()), key);

    // The relative path is resolved against the folder of the project file, which itself does not
    // exist here. It leads to the same source, so the key is the same.
    QJsonObject relative = track;
    relative.insert(QStringLiteral("mediaPath"), QStringLiteral("source.wav"));
    QCOMPARE(ProxyCache::fingerprint(linkedCue({ relative }), QDir(sources.path()).filePath(QStringLiteral("show.lumorin"))), key);

    // A gainDb on the cue itself is not part of the key, while the gainDb of a track, changed
    // further down, is.
    QJsonObject cueLevel = cue;
    cueLevel.insert(QStringLiteral("gainDb"), -3);
    cueLevel.insert(QStringLiteral("markers"), QJsonArray { QJsonObject { { "positionMs", 5 } } });
    QCOMPARE(ProxyCache::fingerprint(cueLevel, QString()), key);

    QJsonObject mode = cue;
    mode.insert(QStringLiteral("audioMode"), QStringLiteral("5.1"));
    QVERIFY(ProxyCache::fingerprint(mode, QString()) != key);
    QJsonObject gain = track;
    gain.insert(QStringLiteral("gainDb"), -1);
    QVERIFY(ProxyCache::fingerprint(linkedCue({ gain }), QString()) != key);

    // From here on key is out of date: the source has a new time, though its contents are the
    // same. Comparisons that expect an equal key have to stand above this line.
    setAge(source, 10);
    QVERIFY(ProxyCache::fingerprint(cue, QString()) != key);

    // An empty result means that no key could be made. A cue without tracks does get one; a track
    // whose source is missing or is a folder does not.
    QVERIFY(!ProxyCache::fingerprint(linkedCue({}), QString()).isEmpty());
    QJsonObject missing = track;
    missing.insert(QStringLiteral("mediaPath"), QDir(sources.path()).filePath(QStringLiteral("absent.wav")));
    QVERIFY(ProxyCache::fingerprint(linkedCue({ missing }), QString()).isEmpty());
    QJsonObject folder = track;
    folder.insert(QStringLiteral("mediaPath"), sources.path());
    QVERIFY(ProxyCache::fingerprint(linkedCue({ folder }), QString()).isEmpty());
}

void ProxyCacheTest::fingerprintReadsOnlyTheEnds_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("changes");
    QTest::newRow("64 KiB file, last byte") << 65536ll << 65535ll << true;
    QTest::newRow("one byte more, that byte") << 65537ll << 65536ll << true;
    // Blocks of 64 KiB at both ends overlap here: the last one starts at 100000 - 65536 = 34464,
    // before the first one ends at 65536.
    QTest::newRow("100000 bytes, every byte counts") << 100000ll << 70000ll << true;
    QTest::newRow("large file, start") << 400000ll << 10ll << true;
    QTest::newRow("large file, end") << 400000ll << 399999ll << true;
    // The two end blocks cover bytes 0 to 65535 and 334464 to 399999, so a change at 200000 goes
    // unnoticed as long as size and time stay the same.
    QTest::newRow("large file, middle is not read") << 400000ll << 200000ll << false;
}

void ProxyCacheTest::fingerprintReadsOnlyTheEnds()
{
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    QFETCH(bool, changes);
    QByteArray bytes(size, '\0');
    for (qint64 index = 0; index < size; ++index)
        bytes[index] = char(index * 7);
    QVERIFY(writeBytes(source, bytes));
    const QJsonObject cue = linkedCue({ QJsonObject { { "kind", "audio" }, { "mediaPath", source } } });
    const QByteArray before = ProxyCache::fingerprint(cue, QString());
    // Size and time stay as they were, so a new key can come only from the contents.
    patchByte(source, offset);
    QCOMPARE(ProxyCache::fingerprint(cue, QString()) != before, changes);
}

void ProxyCacheTest::storedPathsAreTrustedOnlyInTheirPlace_data()
{
    QTest::addColumn<QString>("where"); // the proxy file: "cache", "elsewhere", "link", "wrong name"
    QTest::addColumn<QJsonValue>("enabled");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("valid");
    QTest::newRow("in place, no enabled key") << "cache" << QJsonValue(QJsonValue::Undefined) << true << true;
    QTest::newRow("in place, enabled") << "cache" << QJsonValue(true) << true << true;
    QTest::newRow("disabled") << "cache" << QJsonValue(false) << true << false;
    QTest::newRow("unlinked cue") << "cache" << QJsonValue(true) << false << false;
    QTest::newRow("right name outside the cache") << "elsewhere" << QJsonValue(true) << true << false;
    QTest::newRow("link in the cache to a file outside") << "link" << QJsonValue(true) << true << false;
    QTest::newRow("other name in the cache") << "wrong name" << QJsonValue(true) << true << false;
    QTest::newRow("the file is gone") << "gone" << QJsonValue(true) << true << false;
}

void ProxyCacheTest::storedPathsAreTrustedOnlyInTheirPlace()
{
    QFETCH(QString, where);
    QFETCH(QJsonValue, enabled);
    QFETCH(bool, linked);
    QFETCH(bool, valid);
    QJsonObject cue = linkedCue({ QJsonObject { { "kind", "audio" }, { "mediaPath", source } } });
    cue.insert(QStringLiteral("linked"), linked);
    // Taken after linked is set, so it is the key of the cue as tested. Both candidate files are
    // named after it.
    const QString key = QString::fromLatin1(ProxyCache::fingerprint(cue, QString()));
    const QString inPlace = QDir(cache.path()).filePath(key + QStringLiteral(".mov"));
    const QString outside = QDir(sources.path()).filePath(key + QStringLiteral(".mov"));
    // Written in every row, so a path or link leading here is refused for its place and not
    // because the file is missing.
    QVERIFY(writeBytes(outside, "movie"));
    // The "gone" row matches none of the branches: its path is the right one, but no file is
    // written there.
    QString path = inPlace;
    if (where == QLatin1String("cache"))
        QVERIFY(writeBytes(inPlace, "movie"));
    else if (where == QLatin1String("elsewhere"))
        path = outside;
    else if (where == QLatin1String("link"))
        QVERIFY(QFile::link(outside, inPlace));
    else if (where == QLatin1String("wrong name"))
        QVERIFY(writeBytes(path = QDir(cache.path()).filePath(QStringLiteral("other.mov")), "movie"));
    QJsonObject proxy { { "path", path }, { "key", key } };
    // An undefined value leaves the key out of the record altogether, which counts as enabled.
    if (!enabled.isUndefined())
        proxy.insert(QStringLiteral("enabled"), enabled);
    cue.insert(QStringLiteral("proxy"), proxy);
    QCOMPARE(ProxyCache::validPath(cue, QString()), valid ? inPlace : QString());
}

void ProxyCacheTest::gainExpressions_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("expression");
    const auto marker = [](double positionMs, double db) { return QJsonObject { { "positionMs", positionMs }, { "db", db } }; };
    QTest::newRow("no markers") << QJsonObject { { "gainDb", -3 } } << "-3";
    QTest::newRow("no gain at all") << QJsonObject {} << "0";
    // The value is written with twelve significant digits.
    QTest::newRow("a third") << QJsonObject { { "gainDb", 1.0 / 3.0 } } << "0.333333333333";
    // With the first marker at 0 there is no span to ramp over, so the part before it is a
    // constant and no division by 0 appears.
    QTest::newRow("one marker at 0") << QJsonObject { { "gainDb", -3 }, { "gainMarkers", QJsonArray { marker(0, -6) } } }
                                     << "if(lt(t,0),-6,-6)";
    // Positions turn from milliseconds into seconds. The first ramp runs from gainDb at 0 to the
    // first marker: t = 0.5 gives 0 + (-6) * 0.5 / 1 = -3. The second climbs back, with -3 again
    // at t = 2, and from 3 s on the last marker's 0 holds.
    QTest::newRow("two ramps") << QJsonObject { { "gainDb", 0 }, { "gainMarkers", QJsonArray { marker(1000, -6), marker(3000, 0) } } }
                               << "if(lt(t,1),(0+(-6)*(t-0)/1),if(lt(t,3),(-6+(6)*(t-1)/2),0))";
    // The factor is the difference between the two levels, 0.5 - (-1) = 1.5. At t = 0.25 the
    // result is -1 + 1.5 * 0.25 / 0.5 = -0.25.
    QTest::newRow("half a second") << QJsonObject { { "gainDb", -1 }, { "gainMarkers", QJsonArray { marker(500, 0.5) } } }
                                   << "if(lt(t,0.5),(-1+(1.5)*(t-0)/0.5),0.5)";
}

void ProxyCacheTest::gainExpressions()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, expression);
    QCOMPARE(ProxyCache::dbExpression(record), expression);
}

void ProxyCacheTest::pinnedProxiesSurvivePruning()
{
    const QDir dir(cache.path());
    QStringList proxies;
    for (char digit : { 'a', 'b', 'c' }) {
        proxies << dir.filePath(QString(64, QLatin1Char(digit)) + QStringLiteral(".mov"));
        QVERIFY(writeBytes(proxies.last(), QByteArray(100, 'p')));
        // size already counts the file just added, so a gets age 200, b 100 and c 0: the one file
        // without protection is the newest.
        setAge(proxies.last(), 100 * (3 - proxies.size()));
    }
    // The project below names its proxy by file name alone, and this makes that name resolve into
    // the cache folder. The working directory applies to the whole process.
    QVERIFY(QDir::setCurrent(cache.path()));
    ProxyCache::protectProject({ QJsonObject { { "proxy", QJsonObject { { "path", QFileInfo(proxies.at(0)).fileName() } } } },
                                 QJsonObject { { "name", "no proxy" } } });
    QCOMPARE(ProxyCache::pinned(), QSet<QString> { proxies.at(0) });
    // Asking for room for a full budget forces out whatever may go. The first file is pinned and
    // the second protected for this call, so the third goes although it is the newest, and ok is
    // true with 200 bytes left.
    const CacheBudget::Result result = ProxyCache::prune({ proxies.at(1) }, ProxyCache::BudgetBytes);
    QVERIFY(result.ok);
    QCOMPARE(result.removedCount, 1);
    QVERIFY(QFile::exists(proxies.at(0)));
    QVERIFY(QFile::exists(proxies.at(1)));
    QVERIFY(!QFile::exists(proxies.at(2)));
    // A new project replaces the pins instead of adding to them, so an empty one clears them.
    ProxyCache::protectProject({});
    QVERIFY(ProxyCache::pinned().isEmpty());
}

void ProxyCacheTest::abandonedRendersGoAfterADay()
{
    const QDir dir(cache.path());
    // Name, age in seconds, and whether the file stays. Only the third goes, with six characters
    // after render- and an age of two days. The first has too few characters, the second is only
    // two hours old and may still be in progress, and the last two do not have the name of a
    // render in the making, so their age does not matter.
    const QList<std::tuple<QString, qint64, bool>> files {
        { "render-abc.mov", 3 * 86400, true },
        { "render-a1B2c3.mov", 2 * 3600, true },
        { "render-z9Y8x7.mov", 2 * 86400, false },
        { QString(64, 'e') + ".mov", 5 * 86400, true },
        { "render-a1B2c3.mov.part", 5 * 86400, true },
    };
    for (const auto& [name, age, kept] : files) {
        QVERIFY(writeBytes(dir.filePath(name), "x"));
        setAge(dir.filePath(name), age);
    }
    ProxyCache::removeAbandonedRenders();
    // The file name is passed as the message because a bare failure inside the loop would not say
    // which entry it was.
    for (const auto& [name, age, kept] : files)
        QVERIFY2(QFile::exists(dir.filePath(name)) == kept, qPrintable(name));
}

// A tool name of its own, so that no other test meets these files.
void ProxyCacheTest::toolsBesideTheProgramComeFirst()
{
    const QString name = QStringLiteral("lumorin-proxycache-test-tool");
    const QDir program(QCoreApplication::applicationDirPath());
    const QString beside = program.filePath(QStringLiteral("renderer/") + name);
    // The .. has to be removed because the path is compared as text with what tool returns.
    const QString shipped = QDir::cleanPath(program.filePath(QStringLiteral("../third_party/renderer/") + name));
    const auto place = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // An empty file will do, since the tool is looked up but not run. It does get execute
        // permission for its owner.
        return file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    };
    // Runs on every way out, also when a failed QVERIFY returns early. rmdir removes only empty
    // folders, so a renderer folder that holds other files stays. Each file goes before its
    // folder, and the inner folder before the outer one.
    const auto cleanUp = qScopeGuard([&] {
        QFile::remove(beside);
        QFile::remove(shipped);
        QDir().rmdir(QFileInfo(beside).absolutePath());
        QDir().rmdir(QFileInfo(shipped).absolutePath());
        QDir().rmdir(QFileInfo(QFileInfo(shipped).absolutePath()).absolutePath());
    });
    // Has to hold before anything is placed, or the finds below would prove nothing.
    QVERIFY(ProxyCache::tool(name).isEmpty());
    QVERIFY(place(shipped));
    QCOMPARE(ProxyCache::tool(name), shipped);
    // The shipped file is still there, so the next lookup shows which place wins, and also that
    // the earlier find is not remembered.
    QVERIFY(place(beside));
    QCOMPARE(ProxyCache::tool(name), QDir::cleanPath(beside));
}

QTEST_GUILESS_MAIN(ProxyCacheTest)
#include "proxycache_test.moc"
