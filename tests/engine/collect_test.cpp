/*
 * Checks that collecting a show gathers its media and show file in a new folder, and that a
 * refused collect changes nothing. Shows are built in a fresh temporary folder, collected, and
 * judged by the files on disk and by the engine's cues. mediaFiles walks a show in a fixed order,
 * so paths from before and after can be compared by index. For refusals, EngineState and tree()
 * take snapshots that must match afterwards. These must be taken after the situation is set up and
 * before collect is called.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "app/i18n.h"
#include "mediafixtures.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates missing parent folders first, so tests can name paths in subfolders directly. A file
// that cannot be opened or takes fewer bytes than given returns false.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The marker keeps an unreadable file distinct from an empty one. A file without permissions thus
// gives the same value in both snapshots of tree().
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The digest as the system's own sha256sum program prints it.
QString sha256sum(const QString& path)
{
    QByteArray output;
    // An independent program computes the digest, so a mistake in the engine's hashing cannot
    // confirm itself. If it fails, the empty result matches no media name.
    if (!MediaFixtures::run(QStringLiteral("sha256sum"), { QStringLiteral("-b"), path }, &output))
        return QString();
    // The line starts with the digest as 64 hexadecimal digits, followed by the file name.
    return QString::fromLatin1(output.left(64));
}

// Every entry below a folder (hidden ones too) with the bytes of each file: a folder that
// compares equal before and after was not touched.
QMap<QString, QByteArray> tree(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    // QDir::System is needed to list pipes and dangling links, which would otherwise be left out
    // of the comparison.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Only regular files are read. Folders, links and pipes get a fixed marker, since reading
        // a pipe without a writer would block; for them the snapshot shows only that the entry
        // exists.
        entries.insert(QDir(folder).relativeFilePath(path), info.isFile() && !info.isSymLink() ? readFile(path) : QByteArray("<entry>"));
    }
    return entries;
}

// Staging folders start with a dot, so they are listed only with QDir::Hidden. The parent must be
// the folder that holds the target.
QStringList stagingFolders(const QString& parent)
{
    return QDir(parent).entryList({ QStringLiteral(".lumorin-collect-*") }, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// A missing key or a value that is no array gives an empty array, so the walks below need no
// checks of their own.
QJsonArray arrayOf(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1String(key)).toArray();
}

// Every media path of a show as the engine resolves it, in one fixed walk: each cue, its
// tracks, its linked items and their tracks.
QStringList mediaFiles(const Engine& engine)
{
    QStringList files;
    const auto addWithTracks = [&](const QJsonObject& record) {
        // An item's own path comes before those of its tracks. The tests pair entries by index, so
        // the order must stay the same for every call.
        files << engine.mediaPath(record);
        for (const QJsonValue& track : arrayOf(record, "mediaTracks"))
            files << engine.mediaPath(track.toObject());
    };
    for (const QJsonValue& cue : engine.cues) {
        addWithTracks(cue.toObject());
        for (const QJsonValue& item : arrayOf(cue.toObject(), "linkedItems"))
            addWithTracks(item.toObject());
    }
    return files;
}

// Takes the same walk as mediaFiles but returns the text stored in the cues, which shows whether a
// path is relative; mediaPath would already have resolved it.
QStringList storedPaths(const Engine& engine)
{
    QStringList paths;
    const auto addWithTracks = [&](const QJsonObject& record) {
        paths << record.value(QStringLiteral("mediaPath")).toString();
        for (const QJsonValue& track : arrayOf(record, "mediaTracks"))
            paths << track.toObject().value(QStringLiteral("mediaPath")).toString();
    };
    for (const QJsonValue& cue : engine.cues) {
        addWithTracks(cue.toObject());
        for (const QJsonValue& item : arrayOf(cue.toObject(), "linkedItems"))
            addWithTracks(item.toObject());
    }
    return paths;
}

// Each call makes a new id, so two cues of the same file are still different cues.
QJsonObject cue(const QString& name, const QString& path)
{
    return QJsonObject { { "id", QUuid::createUuid().toString(QUuid::WithoutBraces) }, { "name", name }, { "mediaPath", path } };
}

// Track ids keep their braces, unlike the cue ids above.
QJsonObject track(const QString& kind, const QString& path)
{
    return QJsonObject { { "id", QUuid::createUuid().toString(QUuid::WithBraces) }, { "kind", kind }, { "mediaPath", path } };
}

// What a refused collect must leave exactly as it was.
struct EngineState
{
    // The Qt values are implicitly shared copies, so later changes in the engine do not reach the
    // snapshot. A field added here must also be filled in this constructor, or the comparison
    // would not reflect the engine.
    explicit EngineState(const Engine& engine)
        : project(engine.project)
        , defaults(engine.defaults)
        , cues(engine.cues)
        , projectPath(engine.projectPath)
        , selectedIndex(engine.selectedIndex)
        , activeIndex(engine.activeIndex)
    {
    }
    // Compares every member, so a difference in any one of them makes the snapshots unequal.
    bool operator==(const EngineState&) const = default;

    QJsonObject project;
    QJsonObject defaults;
    QJsonArray cues;
    QString projectPath;
    int selectedIndex;
    int activeIndex;
};

// Runs a collect while the process may write files of at most `limit` bytes: the disk is
// "full" for anything larger.
bool collectWithFileSizeLimit(Engine& engine, const QString& target, rlim_t limit)
{
    // Keeps the current limits so that they can be put back after the collect.
    rlimit saved {};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return false;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error, which the engine can then report like a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and not returned at once, because the limit and the signal handler belong
    // to the whole process and must be restored after a refusal too.
    const bool collected = engine.collect(target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    return collected;
}

} // namespace

// The generated media are made once and shared by the tests, while init() gives each test row a
// new root folder, so a target left by one row cannot disturb the next.
class CollectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void collectsAShowWithItsMedia();
    void linkedItemsFollowTheirTracks();
    void mediaNames_data();
    void mediaNames();
    void emptyShow();
    void failures_data();
    void failures();
    void targetAppearsBeforeTheFinalRename_data();
    void targetAppearsBeforeTheFinalRename();
    void fullDisk_data();
    void fullDisk();
    void collectStopsWhatPlays();

private:
    // A show of three plain files in the source folder, saved there, ready to collect.
    void fillPlainShow(Engine& engine);
    void verifyRefused(Engine& engine, const QString& target, const QString& message, bool prefixOnly);

    QTemporaryDir generated;
    QString clip, tone, still;
    // Held by pointer so that init() can replace it; replacing it removes the previous row's
    // folder with everything in it.
    std::unique_ptr<QTemporaryDir> root;
    QString sourceFolder;
};

void CollectTest::initTestCase()
{
    QVERIFY(generated.isValid());
    // The helpers return an empty path when they cannot make a file, which the check below turns
    // into a failure of the whole run.
    clip = MediaFixtures::videoWithAudio(QDir(generated.path()));
    tone = MediaFixtures::audioOnly(QDir(generated.path()));
    still = MediaFixtures::stillImage(QDir(generated.path()));
    QVERIFY(!clip.isEmpty() && !tone.isEmpty() && !still.isEmpty());
}

// Qt Test calls this before every test function and every data row.
void CollectTest::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    sourceFolder = root->filePath(QStringLiteral("source"));
    QVERIFY(QDir().mkpath(sourceFolder));
}

void CollectTest::fillPlainShow(Engine& engine)
{
    // The contents are short texts and not real media. They differ from each other, so the three
    // files also have three digests.
    QVERIFY(writeFile(sourceFolder + QStringLiteral("/a.wav"), "first"));
    QVERIFY(writeFile(sourceFolder + QStringLiteral("/b.wav"), "second"));
    QVERIFY(writeFile(sourceFolder + QStringLiteral("/c.png"), "third"));
    engine.cues = QJsonArray { cue(QStringLiteral("A"), sourceFolder + QStringLiteral("/a.wav")),
                               cue(QStringLiteral("B"), sourceFolder + QStringLiteral("/b.wav")),
                               cue(QStringLiteral("C"), sourceFolder + QStringLiteral("/c.png")) };
    engine.project.insert(QStringLiteral("name"), QStringLiteral("Plain"));
    // Saving gives the engine a project path, so the snapshot of a refused collect can also show
    // that this path was kept.
    QVERIFY(engine.save(sourceFolder + QStringLiteral("/Show.lumorin")));
    // The two indexes differ from each other, and the active one from the -1 that a finished
    // collect leaves, so a reset during a refused collect would be noticed.
    engine.selectedIndex = 0;
    engine.activeIndex = 1;
}

// A show with generated video, audio and a still, relative and absolute paths, the same file
// in two cues, a second file of equal content, a still cue with a track and a linked cue with
// a proxy record.
void CollectTest::collectsAShowWithItsMedia()
{
    // Has the bytes of tone.wav but an upper-case suffix. The cue with tone.wav comes first, so
    // the shared copy must end in .wav.
    const QString toneCopy = sourceFolder + QStringLiteral("/sub/Tone Copy.WAV");
    // Lies outside the source folder and is named only by a proxy record, so it must not turn up
    // among the collected media.
    const QString proxyMovie = root->filePath(QStringLiteral("proxies/linked.mov"));
    for (const QString& file : { clip, tone, still })
        QVERIFY(QFile::copy(file, sourceFolder + QLatin1Char('/') + QFileInfo(file).fileName()));
    QVERIFY(writeFile(toneCopy, readFile(tone)));
    QVERIFY(writeFile(proxyMovie, "proxy movie"));

    Engine engine;
    QJsonObject stillCue = cue(QStringLiteral("Still"), sourceFolder + QStringLiteral("/still.png"));
    stillCue.insert(QStringLiteral("mediaTracks"), QJsonArray { track(QStringLiteral("video"), sourceFolder + QStringLiteral("/still.png")) });
    engine.cues = QJsonArray { cue(QStringLiteral("Tone"), sourceFolder + QStringLiteral("/tone.wav")),
                               cue(QStringLiteral("Tone again"), sourceFolder + QStringLiteral("/tone.wav")),
                               cue(QStringLiteral("Tone copy"), toneCopy), stillCue,
                               cue(QStringLiteral("Clip"), sourceFolder + QStringLiteral("/clip.mp4")),
                               cue(QStringLiteral("Clip sound"), toneCopy) };
    // Saved and loaded, the cues hold paths relative to the source folder; the linked cue
    // made afterwards keeps those relative paths in its items and absolute ones in its tracks.
    QVERIFY(engine.save(sourceFolder + QStringLiteral("/Show.lumorin")));
    QVERIFY(engine.load(sourceFolder + QStringLiteral("/Show.lumorin")));
    // Joins the cues Clip and Clip sound. The linked cue takes index 4, where the proxy record is
    // added next.
    QVERIFY(engine.linkCues({ 4, 5 }));
    QJsonObject linked = engine.cues.at(4).toObject();
    linked.insert(QStringLiteral("proxy"), QJsonObject { { "path", proxyMovie }, { "key", "k" }, { "enabled", true } });
    engine.cues.replace(4, linked);
    // The selection, the master level and the error get recognisable values here, because a
    // successful collect must keep all three.
    engine.selectedIndex = 2;
    engine.masterDb = -4;
    engine.lastError = QStringLiteral("earlier");
    const QJsonObject defaults = engine.defaults;
    // The source paths must be resolved now, since the collect replaces the paths in the engine's
    // cues.
    const QStringList sources = mediaFiles(engine);
    const QMap<QString, QByteArray> sourceTree = tree(root->path());

    const QString target = root->filePath(QStringLiteral("Collected Show"));
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY2(engine.collect(target), qPrintable(engine.lastError));
    QCOMPARE(changed.count(), 1);

    // Exactly the show file and one copy per distinct content, each named by its digest and
    // the suffix of the first file with that content; the proxy movie stays where it was.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({ QStringLiteral("Media"), QStringLiteral("Show.lumorin") }));
    // Tone, its second use and its copy share one digest, and the still serves a cue and a track,
    // so the show ends up with three media files.
    QStringList expectedMedia { sha256sum(clip) + QStringLiteral(".mp4"), sha256sum(still) + QStringLiteral(".png"),
                                sha256sum(tone) + QStringLiteral(".wav") };
    // entryList returns names in sorted order, while the order of the digests depends on the
    // generated files.
    expectedMedia.sort();
    const QStringList media = QDir(target + QStringLiteral("/Media")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(media, expectedMedia);
    // Hashes each copy again, so a name that is right on a file with wrong bytes is noticed.
    for (const QString& name : std::as_const(media))
        QCOMPARE(sha256sum(target + QStringLiteral("/Media/") + name), name.left(64));
    QVERIFY(stagingFolders(root->path()).isEmpty());
    const QMap<QString, QByteArray> afterTree = tree(root->path());
    // The later tree also holds the collected folder, so only the entries known before are
    // compared. One that had vanished would give an empty value and fail.
    for (auto it = sourceTree.cbegin(); it != sourceTree.cend(); ++it)
        QCOMPARE(afterTree.value(it.key()), it.value());

    // Every cue, track and linked item now names a copy with the bytes of its own source.
    const QStringList copies = mediaFiles(engine);
    // The walk must give as many paths as before; otherwise the loop would compare copies with the
    // wrong sources.
    QCOMPARE(copies.size(), sources.size());
    for (qsizetype index = 0; index < copies.size(); ++index) {
        QVERIFY2(copies.at(index).startsWith(target + QStringLiteral("/Media/")), qPrintable(copies.at(index)));
        QVERIFY2(readFile(copies.at(index)) == readFile(sources.at(index)), qPrintable(sources.at(index)));
    }
    // The stored text must be relative to the show file, so that the collected folder can be moved
    // as a whole.
    for (const QString& path : storedPaths(engine))
        QVERIFY2(path.startsWith(QStringLiteral("Media/")), qPrintable(path));
    // The proxy record points outside the collected folder, so no cue may keep one.
    for (const QJsonValue& item : std::as_const(engine.cues))
        QVERIFY(!item.toObject().contains(QStringLiteral("proxy")));

    QCOMPARE(engine.projectPath, target + QStringLiteral("/Show.lumorin"));
    // What the engine holds in memory must equal what it wrote, or the next save would change the
    // show unnoticed.
    QCOMPARE(QJsonDocument::fromJson(readFile(engine.projectPath)).object(), engine.project);
    QCOMPARE(engine.project.value(QStringLiteral("cues")).toArray(), engine.cues);
    QCOMPARE(engine.defaults, defaults);
    QCOMPARE(engine.selectedIndex, 2);
    // The collected show has no active cue, while the selection is kept.
    QCOMPARE(engine.activeIndex, -1);
    QCOMPARE(engine.masterDb, -4.0);
    QCOMPARE(engine.lastError, QStringLiteral("earlier"));

    // The collected show loads with every medium found, saves back the same relative paths
    // and unlinks into cues that stay inside the collected folder.
    Engine reloaded;
    // A second engine knows only the show file, so this proves that the relative paths are enough
    // to find the media.
    QVERIFY(reloaded.load(engine.projectPath));
    QCOMPARE(reloaded.lastError, QString());
    for (const QString& path : mediaFiles(reloaded))
        QVERIFY2(QFileInfo(path).isFile() && path.startsWith(target + QStringLiteral("/Media/")), qPrintable(path));
    const QJsonArray collectedCues = reloaded.cues;
    QVERIFY(reloaded.save(reloaded.projectPath));
    // Saving in the same folder must store the paths as they are and not turn them into absolute
    // ones.
    QCOMPARE(reloaded.cues, collectedCues);
    // Splits the linked cue at index 4 into two, which then stand at 4 and 5; both must resolve to
    // copies, not back to the source folder.
    QVERIFY(reloaded.unlinkCue(4));
    for (const int index : { 4, 5 })
        QVERIFY(reloaded.mediaPath(reloaded.cues.at(index).toObject()).startsWith(target + QStringLiteral("/Media/")));
}

// Items of a linked cue take the copies of the tracks they became, even when their own
// paths have gone stale; an item no track came from keeps its own file, and one whose file is
// gone keeps pointing where it pointed without stopping the collect.
void CollectTest::linkedItemsFollowTheirTracks()
{
    QVERIFY(writeFile(sourceFolder + QStringLiteral("/a.wav"), "track source"));
    QVERIFY(writeFile(sourceFolder + QStringLiteral("/b.wav"), "item only"));
    // Names item i1 as its source, which ties the track to the first linked item below.
    const QJsonObject trackOfFirst { { "id", "{t1}" }, { "kind", "audio" }, { "sourceCueId", "i1" }, { "mediaPath", "a.wav" } };
    // Nothing exists under moved/, so the item and its inner track can get a valid path only from
    // the linked cue's track.
    const QJsonObject first { { "id", "i1" }, { "mediaPath", "moved/a.wav" },
                              { "mediaTracks", QJsonArray { QJsonObject { { "id", "{t1}" }, { "mediaPath", "moved/a.wav" } } } } };
    const QJsonObject second { { "id", "i2" }, { "mediaPath", "b.wav" } };
    // This file is never written, so the item's medium is missing.
    const QJsonObject third { { "id", "i3" }, { "mediaPath", "gone.wav" } };
    QJsonObject linked = cue(QStringLiteral("Linked"), QStringLiteral("a.wav"));
    linked.insert(QStringLiteral("linked"), true);
    linked.insert(QStringLiteral("mediaTracks"), QJsonArray { trackOfFirst });
    linked.insert(QStringLiteral("linkedItems"), QJsonArray { first, second, third });
    Engine engine;
    engine.cues = QJsonArray { linked };
    // Set directly without saving: relative paths such as a.wav are resolved against the folder of
    // this path, and the show file itself need not exist.
    engine.projectPath = sourceFolder + QStringLiteral("/Show.lumorin");

    const QString target = root->filePath(QStringLiteral("Collected"));
    QVERIFY2(engine.collect(target), qPrintable(engine.lastError));
    const QJsonObject collected = engine.cues.at(0).toObject();
    const QString trackCopy = arrayOf(collected, "mediaTracks").at(0)[QStringLiteral("mediaPath")].toString();
    QCOMPARE(trackCopy, QStringLiteral("Media/") + sha256sum(sourceFolder + QStringLiteral("/a.wav")) + QStringLiteral(".wav"));
    const QJsonArray items = arrayOf(collected, "linkedItems");
    QCOMPARE(items.at(0)[QStringLiteral("mediaPath")].toString(), trackCopy);
    // The item's inner track has the id {t1} of the linked cue's track and must name the same
    // copy.
    QCOMPARE(items.at(0)[QStringLiteral("mediaTracks")][0][QStringLiteral("mediaPath")].toString(), trackCopy);
    const QString itemCopy = QStringLiteral("Media/") + sha256sum(sourceFolder + QStringLiteral("/b.wav")) + QStringLiteral(".wav");
    QCOMPARE(items.at(1)[QStringLiteral("mediaPath")].toString(), itemCopy);
    QCOMPARE(readFile(target + QLatin1Char('/') + itemCopy), QByteArray("item only"));
    // The path of the missing file becomes absolute. Left as gone.wav it would be looked for in
    // the collected folder from now on.
    QCOMPARE(items.at(2)[QStringLiteral("mediaPath")].toString(), sourceFolder + QStringLiteral("/gone.wav"));
    // Only a.wav and b.wav have copies; neither the stale paths nor the missing file add an entry.
    QCOMPARE(QDir(target + QStringLiteral("/Media")).entryList(QDir::Files).size(), 2);
}

void CollectTest::mediaNames_data()
{
    // Cues in order as "path=content"; the expected Media names as "source path|suffix".
    QTest::addColumn<QStringList>("cueFiles");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one file in two cues") << QStringList { "a.wav=A", "a.wav=A" } << QStringList { "a.wav|wav" };
    // The suffix keeps its case and comes from the first cue, so the single copy ends in .WAV and
    // not in .wav.
    QTest::newRow("equal content, the first suffix wins") << QStringList { "clip.WAV=A", "copy.wav=A" } << QStringList { "clip.WAV|WAV" };
    // The name is the digest followed by a dot and nothing more, so the expected text ends at the
    // separator.
    QTest::newRow("no suffix keeps the dot") << QStringList { "noext=B" } << QStringList { "noext|" };
    // Only the part after the last dot counts, which gives gz for archive.tar.gz; in .hidden
    // everything after the leading dot is the suffix.
    QTest::newRow("last suffix and dot files") << QStringList { "archive.tar.gz=C", ".hidden=D" }
                                               << QStringList { "archive.tar.gz|gz", ".hidden|hidden" };
    // Copies are named by content, so two files called a.wav in different folders cannot overwrite
    // each other.
    QTest::newRow("one name, two contents") << QStringList { "x/a.wav=A", "y/a.wav=B" } << QStringList { "x/a.wav|wav", "y/a.wav|wav" };
    // Nothing follows the equals sign, so the file has no bytes; it still has a digest and gets a
    // copy.
    QTest::newRow("empty file") << QStringList { "silence.wav=" } << QStringList { "silence.wav|wav" };
}

void CollectTest::mediaNames()
{
    QFETCH(QStringList, cueFiles);
    QFETCH(QStringList, expected);
    Engine engine;
    for (const QString& entry : std::as_const(cueFiles)) {
        // The part before the first equals sign is the path below the source folder, the rest is
        // the content.
        const QString path = sourceFolder + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0);
        QVERIFY(writeFile(path, entry.section(QLatin1Char('='), 1).toUtf8()));
        engine.cues.append(cue(entry, path));
    }
    // Resolved before the collect for the comparison by index at the end.
    const QStringList sources = mediaFiles(engine);
    const QString target = root->filePath(QStringLiteral("Collected"));
    QVERIFY2(engine.collect(target), qPrintable(engine.lastError));

    QStringList names;
    // Digests are taken from the source files and not from the copies, so the expectation does not
    // depend on what was collected.
    for (const QString& entry : std::as_const(expected))
        names << sha256sum(sourceFolder + QLatin1Char('/') + entry.section(QLatin1Char('|'), 0, 0)) + QLatin1Char('.')
                     + entry.section(QLatin1Char('|'), 1);
    names.sort();
    QCOMPARE(QDir(target + QStringLiteral("/Media")).entryList(QDir::Files | QDir::Hidden), names);
    const QStringList copies = mediaFiles(engine);
    for (qsizetype index = 0; index < copies.size(); ++index)
        QCOMPARE(readFile(copies.at(index)), readFile(sources.at(index)));
}

// Even without any cue the target gets its Media folder, and the show file loads again.
void CollectTest::emptyShow()
{
    Engine engine;
    const QString target = root->filePath(QStringLiteral("Empty"));
    QVERIFY(engine.collect(target));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({ QStringLiteral("Media"), QStringLiteral("Show.lumorin") }));
    QVERIFY(QDir(target + QStringLiteral("/Media")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // An ordinary folder, not the private one the staging started as.
    QVERIFY(QFileInfo(target).permissions().testFlag(QFileDevice::ExeGroup));
    Engine reloaded;
    QVERIFY(reloaded.load(target + QStringLiteral("/Show.lumorin")));
    QVERIFY(reloaded.cues.isEmpty());
}

// The situation is a key that failures() turns into files and cues. Where prefixOnly is true the
// message must go on after the given text; otherwise it must match exactly.
void CollectTest::failures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("prefixOnly");
    const QString newFolder = I18n::ui(QStringLiteral("Collect target must be a new folder"));
    const QString parent = I18n::ui(QStringLiteral("Collect parent does not exist"));
    QTest::newRow("target is an empty folder") << "target folder" << newFolder << false;
    QTest::newRow("target is a file") << "target file" << newFolder << false;
    QTest::newRow("target is a dangling link") << "target link" << newFolder << false;
    QTest::newRow("no target name") << "empty target" << newFolder << false;
    QTest::newRow("parent missing") << "parent missing" << parent << false;
    QTest::newRow("parent is a file") << "parent file" << parent << false;
    QTest::newRow("file system refuses the staging folder")
        << "read-only parent" << I18n::ui(QStringLiteral("Cannot create collect staging directory")) << false;
    // fillPlainShow makes three good cues, so the collect meets the bad one last, after media that
    // can be copied.
    QTest::newRow("fourth cue's media missing") << "cue missing" << "Collect: " << true;
    QTest::newRow("track media missing") << "track missing" << "Collect track: " << true;
    QTest::newRow("cue media is a folder") << "cue folder" << "Collect: " << true;
    QTest::newRow("cue media is a pipe") << "cue pipe" << "Collect: " << true;
    QTest::newRow("cue media not permitted") << "cue permission" << "Collect: " << true;
    QTest::newRow("cue media unreadable") << "cue read error" << I18n::ui(QStringLiteral("Cannot hash media")) << false;
    QTest::newRow("track media unreadable") << "track read error" << I18n::ui(QStringLiteral("Cannot hash track")) << false;
    QTest::newRow("cue media changes under the copy")
        << "cue changing" << I18n::ui(QStringLiteral("Media copy verification failed")) << false;
    QTest::newRow("track media changes under the copy")
        << "track changing" << I18n::ui(QStringLiteral("Track verification failed")) << false;
}

// A failure anywhere leaves no target, no staging folder, the source files as they were and
// the engine's show untouched.
void CollectTest::failures()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(bool, prefixOnly);
    Engine engine;
    fillPlainShow(engine);
    QString target = root->filePath(QStringLiteral("Collected"));
    const auto appendCue = [&](const QString& path) { engine.cues.append(cue(QStringLiteral("Bad"), path)); };
    // The cue itself names the good a.wav, so only its track can cause the failure.
    const auto appendTrack = [&](const QString& path) {
        QJsonObject withTrack = cue(QStringLiteral("Bad track"), sourceFolder + QStringLiteral("/a.wav"));
        withTrack.insert(QStringLiteral("mediaTracks"), QJsonArray { track(QStringLiteral("audio"), path) });
        engine.cues.append(withTrack);
    };

    if (situation == QLatin1String("target folder")) {
        QVERIFY(QDir().mkdir(target));
    } else if (situation == QLatin1String("target file")) {
        QVERIFY(writeFile(target, "theirs"));
    } else if (situation == QLatin1String("target link")) {
        // An existence check that follows links reports a dangling one as absent, yet the name is
        // taken and must be refused.
        QVERIFY(QFile::link(root->filePath(QStringLiteral("nowhere")), target));
    } else if (situation == QLatin1String("empty target")) {
        target.clear();
    } else if (situation == QLatin1String("parent missing")) {
        target = root->filePath(QStringLiteral("no/such/Collected"));
    } else if (situation == QLatin1String("parent file")) {
        QVERIFY(writeFile(root->filePath(QStringLiteral("plain")), "x"));
        target = root->filePath(QStringLiteral("plain/Collected"));
    } else if (situation == QLatin1String("read-only parent")) {
        // No file can be made in /proc, whoever runs the test.
        QVERIFY(QFileInfo(QStringLiteral("/proc")).isDir());
        // The random part rules out that the name already exists, which would give the message
        // about a new folder instead.
        target = QStringLiteral("/proc/lumorin-collect-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    } else if (situation == QLatin1String("cue missing")) {
        appendCue(sourceFolder + QStringLiteral("/gone.wav"));
    } else if (situation == QLatin1String("track missing")) {
        appendTrack(sourceFolder + QStringLiteral("/gone.wav"));
    } else if (situation == QLatin1String("cue folder")) {
        // The name ends like an audio file, so only the type of the entry can give it away.
        QVERIFY(QDir().mkdir(sourceFolder + QStringLiteral("/folder.wav")));
        appendCue(sourceFolder + QStringLiteral("/folder.wav"));
    } else if (situation == QLatin1String("cue pipe")) {
        // Opening a pipe without a writer would block for good.
        QCOMPARE(::mkfifo(QFile::encodeName(sourceFolder + QStringLiteral("/pipe.wav")).constData(), 0600), 0);
        appendCue(sourceFolder + QStringLiteral("/pipe.wav"));
    } else if (situation == QLatin1String("cue permission")) {
        if (::geteuid() == 0)
            QSKIP("file permissions do not bind the super-user");
        QVERIFY(writeFile(sourceFolder + QStringLiteral("/locked.wav"), "locked"));
        // Removes every permission, so the file exists and is regular but cannot be opened.
        QVERIFY(QFile::setPermissions(sourceFolder + QStringLiteral("/locked.wav"), QFileDevice::Permissions()));
        appendCue(sourceFolder + QStringLiteral("/locked.wav"));
    } else if (situation == QLatin1String("cue read error") || situation == QLatin1String("track read error")) {
        // A regular file by its type whose first read fails: this process's memory at address 0.
        QVERIFY(QFileInfo(QStringLiteral("/proc/self/mem")).isFile());
        // The first word of the situation chooses whether the file is the cue's own or a track's,
        // since the two are expected to give different messages.
        situation.startsWith(QLatin1String("cue")) ? appendCue(QStringLiteral("/proc/self/mem")) : appendTrack(QStringLiteral("/proc/self/mem"));
    } else if (situation == QLatin1String("cue changing") || situation == QLatin1String("track changing")) {
        // A file with new content on every read: the copy cannot match the digest of the source.
        const QString changing = QStringLiteral("/proc/sys/kernel/random/uuid");
        QVERIFY(QFileInfo(changing).isFile());
        situation.startsWith(QLatin1String("cue")) ? appendCue(changing) : appendTrack(changing);
    } else {
        // Catches a data row whose key has no branch here; without it the plain show would be
        // collected with nothing wrong.
        QFAIL("unknown situation");
    }
    verifyRefused(engine, target, message, prefixOnly);
}

// Runs after the situation is complete, so whatever it placed at the target or in the source
// folder belongs to the state that must survive.
void CollectTest::verifyRefused(Engine& engine, const QString& target, const QString& message, bool prefixOnly)
{
    const EngineState before(engine);
    const QMap<QString, QByteArray> sourceTree = tree(root->path());
    // The parent is worked out from the target, because the staging folder would be made there;
    // for the /proc row that is outside the root folder which tree() covers.
    const QString parent = QFileInfo(QDir::cleanPath(target)).absolutePath();
    QSignalSpy changed(&engine, &Engine::changed);

    QVERIFY(!engine.collect(target));
    // A refusal is announced once, just like a successful collect, so that the error reaches
    // whoever listens.
    QCOMPARE(changed.count(), 1);
    if (prefixOnly) {
        // The length check makes sure that something follows the prefix and the message does not
        // stop at the colon.
        QVERIFY2(engine.lastError.startsWith(message) && engine.lastError.size() > message.size(), qPrintable(engine.lastError));
    } else {
        QCOMPARE(engine.lastError, message);
    }
    QVERIFY(EngineState(engine) == before);
    // Comparing the whole root also shows that no target was created and that a file, folder or
    // link already there is still in place.
    QCOMPARE(tree(root->path()), sourceTree);
    QVERIFY(stagingFolders(parent).isEmpty());
}

void CollectTest::targetAppearsBeforeTheFinalRename_data()
{
    QTest::addColumn<QString>("occupant");
    // On POSIX systems a plain rename silently replaces an empty folder, so this row holds only if
    // the final step refuses an existing target.
    QTest::newRow("empty folder") << QStringLiteral("empty folder");
    QTest::newRow("folder with a file") << QStringLiteral("folder with a file");
    QTest::newRow("file") << QStringLiteral("file");
}

// Another program creates the target while the show is staged: the collect gives way and
// leaves what that program made exactly as it made it.
void CollectTest::targetAppearsBeforeTheFinalRename()
{
    QFETCH(QString, occupant);
    Engine engine;
    fillPlainShow(engine);
    const QString target = root->filePath(QStringLiteral("Collected"));
    // Set by the callback and checked later; without it the test could pass on a refusal that came
    // before the callback ever ran.
    bool acted = false;
    // Declared as std::function and not auto, because the QVariant below keeps the exact declared
    // type and a lambda has a type of its own.
    const std::function<void()> otherProgram = [&] {
        acted = true;
        // One staging folder must exist at this moment, which proves that the target appears while
        // the collect is under way and not before it began.
        QVERIFY(stagingFolders(root->path()).size() == 1);
        if (occupant == QLatin1String("file")) {
            QVERIFY(writeFile(target, "theirs"));
            return;
        }
        QVERIFY(QDir().mkdir(target));
        if (occupant == QLatin1String("folder with a file"))
            QVERIFY(writeFile(target + QStringLiteral("/theirs.txt"), "theirs"));
    };
    // The engine calls the function from this property during the collect; it refers to local
    // variables, so it must not be called after this test returns.
    engine.setProperty("_testCollectBeforeCommit", QVariant::fromValue(otherProgram));

    const EngineState before(engine);
    QVERIFY(!engine.collect(target));
    QVERIFY(acted);
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Cannot commit collect folder")));
    QVERIFY(EngineState(engine) == before);
    QVERIFY(stagingFolders(root->path()).isEmpty());
    if (occupant == QLatin1String("file")) {
        QCOMPARE(readFile(target), QByteArray("theirs"));
    } else {
        // The listing must be exactly what the other program made: no entry for the empty folder,
        // and theirs.txt alone for the other, with nothing of the show mixed in.
        const QStringList expected = occupant == QLatin1String("empty folder") ? QStringList() : QStringList { QStringLiteral("theirs.txt") };
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);
    }
}

void CollectTest::fullDisk_data()
{
    QTest::addColumn<QString>("largeFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("cue media copy") << QStringLiteral("cue") << I18n::ui(QStringLiteral("Cannot copy media"));
    QTest::newRow("track media copy") << QStringLiteral("track") << I18n::ui(QStringLiteral("Cannot copy track"));
    // Here every medium fits within the limit, so the failure comes only when the show file is
    // written.
    QTest::newRow("project file") << QStringLiteral("project") << I18n::ui(QStringLiteral("Collect project write failed"));
}

void CollectTest::fullDisk()
{
    QFETCH(QString, largeFile);
    QFETCH(QString, message);
    // 65536 bytes, far more than the short files of the plain show, so those still copy under the
    // limit.
    const rlim_t limit = 64 * 1024;
    Engine engine;
    fillPlainShow(engine);
    const QString large = sourceFolder + QStringLiteral("/large.mov");
    // 262144 bytes, four times the limit, so its copy must fail. It is written here, before the
    // limit applies.
    QVERIFY(writeFile(large, QByteArray(4 * limit, 'm')));
    if (largeFile == QLatin1String("cue")) {
        engine.cues.append(cue(QStringLiteral("Large"), large));
    } else if (largeFile == QLatin1String("track")) {
        // The cue's own file is small, so the failure belongs to the track and gives the track's
        // message.
        QJsonObject withTrack = cue(QStringLiteral("Large track"), sourceFolder + QStringLiteral("/a.wav"));
        withTrack.insert(QStringLiteral("mediaTracks"), QJsonArray { track(QStringLiteral("video"), large) });
        engine.cues.append(withTrack);
    } else {
        // A name of 131072 letters makes the show file at least twice as large as the limit, while
        // the cue's medium stays tiny.
        engine.cues.append(cue(QString(2 * limit, QLatin1Char('n')), sourceFolder + QStringLiteral("/a.wav")));
    }
    // Both snapshots are taken after the large cue was added, so the refused collect must keep
    // that cue as well.
    const EngineState before(engine);
    const QMap<QString, QByteArray> sourceTree = tree(root->path());
    const QString target = root->filePath(QStringLiteral("Collected"));

    QVERIFY(!collectWithFileSizeLimit(engine, target, limit));
    QCOMPARE(engine.lastError, message);
    QVERIFY(EngineState(engine) == before);
    QCOMPARE(tree(root->path()), sourceTree);
    QVERIFY(stagingFolders(root->path()).isEmpty());

    // With room on the disk the same show collects.
    QVERIFY2(engine.collect(target), qPrintable(engine.lastError));
}

// The show goes on from the collected copy stopped, as after loading a show or a new project:
// nothing goes on sounding from a cue that the engine no longer marks as active.
void CollectTest::collectStopsWhatPlays()
{
    // Sixty seconds, so that the tone is still sounding when the collect begins and cannot have
    // ended by itself.
    const QString longTone = MediaFixtures::audioOnly(QDir(generated.path()), QStringLiteral("long.wav"), 60);
    QVERIFY(!longTone.isEmpty());
    Engine engine;
    engine.addMedia({ longTone });
    // Added media are examined in the background; the test waits until none is running or queued
    // before it plays the cue.
    QVERIFY(QTest::qWaitFor([&] { return !engine.probing && engine.pendingProbes.isEmpty(); }, 20000));
    QVERIFY(engine.select(0));
    QVERIFY2(engine.command(QStringLiteral("play"), {}), qPrintable(engine.lastError));
    // Playback starts asynchronously. Collecting before it runs would let the check for the
    // stopped state pass without anything having been stopped.
    QVERIFY(QTest::qWaitFor([&] { return engine.playbackState() == QMediaPlayer::PlayingState; }, 20000));

    QVERIFY2(engine.collect(root->filePath(QStringLiteral("Collected"))), qPrintable(engine.lastError));
    QCOMPARE(engine.playbackState(), QMediaPlayer::StoppedState);
    // The sound and the mark must end together: a stopped player with a cue still marked as active
    // would be just as wrong as the reverse.
    QCOMPARE(engine.activeIndex, -1);
}

LUMORIN_TEST_MAIN(CollectTest)
#include "collect_test.moc"
