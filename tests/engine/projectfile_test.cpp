/*
 * Saves and loads shows through an Engine in a temporary folder and compares the JSON on disk with
 * what the engine holds in memory. The tests of good files follow a show through save and load and
 * check that media paths become relative to the show's folder while unknown keys stay. The tests
 * of refusals and failed saves first fill the engine with a known show, then require an error
 * text, an unchanged show and, for saves, an untouched old file. They share one folder, which is
 * replaced before every test function and data row, so no test depends on files of another.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "app/i18n.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Text that isn't a JSON object gives an empty object without any error, so a typing mistake in a
// literal shows up later as a missing key.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Makes the parent folders first, so callers can name a file in a folder that doesn't exist yet. A
// short write counts as failure.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// An unreadable file gives an empty object, so the caller's comparison of a key fails rather than
// this helper.
QJsonObject readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// A show that a refused load must leave exactly as it was.
void fillShow(Engine& engine)
{
    // The project has neither "cues" nor "defaults". failedSaveKeepsEverything relies on that: a
    // "cues" key appearing later shows that a save has changed the project.
    engine.project = object(R"({"schemaVersion": 1, "name": "Current", "outputs": [], "dmxPresets": []})");
    engine.defaults = object(R"({"gainDb": -3})");
    engine.cues = QJsonArray { QJsonObject { { "id", "keep" }, { "mediaPath", "/media/keep.wav" } } };
    engine.projectPath = QStringLiteral("/shows/Current.lumorin");
    engine.selectedIndex = 0;
    // A successful load sets activeIndex to -1, so 0 tells an untouched show from a loaded one.
    engine.activeIndex = 0;
}

// By default a failed comparison returns from this helper alone: the test is marked as failed, but
// its caller carries on with the next line.
void verifyShowUnchanged(const Engine& engine)
{
    QCOMPARE(engine.project.value(QStringLiteral("name")).toString(), QStringLiteral("Current"));
    QCOMPARE(engine.defaults, object(R"({"gainDb": -3})"));
    QCOMPARE(engine.cues.size(), 1);
    QCOMPARE(engine.cues.at(0)[QStringLiteral("id")].toString(), QStringLiteral("keep"));
    QCOMPARE(engine.projectPath, QStringLiteral("/shows/Current.lumorin"));
    QCOMPARE(engine.selectedIndex, 0);
    QCOMPARE(engine.activeIndex, 0);
}

// Builds a valid version 1 file around the given cues array. The extra text goes directly behind
// that array, so it has to bring its own leading comma.
QByteArray project(const QByteArray& cues, const QByteArray& extra = QByteArray())
{
    return R"({"schemaVersion": 1, "name": "P", "outputs": [], "dmxPresets": [], "defaults": {}, "cues": )" + cues + extra + "}";
}

} // namespace

class ProjectFileTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row. Replacing the pointer
    // deletes the previous folder with all its files.
    void init();
    void relativePaths_data();
    void relativePaths();
    void savingElsewhereKeepsTheFiles();
    void saveRewritesOnlyCueAndTrackPaths();
    void unknownKeysSurvive_data();
    void unknownKeysSurvive();
    void refusedFiles_data();
    void refusedFiles();
    void refusedSpecialFiles();
    void sizeLimit();
    void acceptedFiles_data();
    void acceptedFiles();
    void failedSaveKeepsEverything();
    void interruptedWriteKeepsTheOldFile();

private:
    std::unique_ptr<QTemporaryDir> root;
};

void ProjectFileTest::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
}

// The first column is a path below the root, the second is what the file must hold, counted from
// Shows/Gala. For "d.wav" in the root that means two levels up, hence "../../d.wav".
void ProjectFileTest::relativePaths_data()
{
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("stored");
    // The project is saved as <root>/Shows/Gala/Show.lumorin.
    QTest::newRow("beside") << "Shows/Gala/a.wav" << "a.wav";
    QTest::newRow("below") << "Shows/Gala/Media/Sub/b.wav" << "Media/Sub/b.wav";
    QTest::newRow("above") << "Shows/c.wav" << "../c.wav";
    QTest::newRow("two above") << "d.wav" << "../../d.wav";
    QTest::newRow("another branch") << "Archive/2024/e.mov" << "../../Archive/2024/e.mov";
    // Cleaned, this is Shows/Gala/f.wav, which lies beside the show, so the bare file name is
    // stored.
    QTest::newRow("unclean path is cleaned") << "Shows/./Gala/../Gala/f.wav" << "f.wav";
    QTest::newRow("name with spaces and umlauts") << "Shows/Gala/Töne Ä/g h.wav" << "Töne Ä/g h.wav";
}

void ProjectFileTest::relativePaths()
{
    QFETCH(QString, media);
    QFETCH(QString, stored);
    const QString file = root->filePath(media);
    const QString showPath = root->filePath(QStringLiteral("Shows/Gala/Show.lumorin"));
    // The file has to exist: a load names missing media in lastError, which must stay empty below,
    // and canonicalFilePath gives an empty text for a missing file, so two missing ones would
    // compare as equal.
    QVERIFY(writeFile(file, "x"));
    // Saving into a missing folder fails, and rows such as "two above" don't create Shows/Gala
    // when they write their media file.
    QVERIFY(QDir().mkpath(QFileInfo(showPath).absolutePath()));

    Engine engine;
    // The track uses the same file as its cue, so one expected value serves for both paths.
    QJsonObject track { { "id", "{t}" }, { "kind", "audio" }, { "mediaPath", file } };
    engine.cues = QJsonArray { QJsonObject { { "id", "c" }, { "name", "C" }, { "mediaPath", file },
                                             { "mediaTracks", QJsonArray { track } } } };
    QVERIFY(engine.save(showPath));
    const QJsonObject written = readFile(showPath).value(QStringLiteral("cues")).toArray().at(0).toObject();
    QCOMPARE(written.value(QStringLiteral("mediaPath")).toString(), stored);
    QCOMPARE(written.value(QStringLiteral("mediaTracks")).toArray().at(0)[QStringLiteral("mediaPath")].toString(), stored);

    Engine loaded;
    QVERIFY(loaded.load(showPath));
    QCOMPARE(loaded.lastError, QString());
    const QJsonObject cue = loaded.cues.at(0).toObject();
    // Canonical paths are compared because the loaded one may still contain "..", as in
    // Shows/Gala/../c.wav, and the temporary folder may itself lie behind a symbolic link.
    QCOMPARE(QFileInfo(loaded.mediaPath(cue)).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    QCOMPARE(QFileInfo(loaded.mediaPath(cue[QStringLiteral("mediaTracks")].toArray().at(0).toObject())).canonicalFilePath(),
             QFileInfo(file).canonicalFilePath());
}

void ProjectFileTest::savingElsewhereKeepsTheFiles()
{
    // Loaded from <root>/A with Media/x.wav, saved as <root>/B/Show.lumorin.
    QVERIFY(writeFile(root->filePath(QStringLiteral("A/Media/x.wav")), "x"));
    QVERIFY(writeFile(root->filePath(QStringLiteral("A/Show.lumorin")),
                      project(R"([{"id": "c", "name": "X", "mediaPath": "Media/x.wav"}])")));
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("B"))));
    Engine engine;
    QVERIFY(engine.load(root->filePath(QStringLiteral("A/Show.lumorin"))));
    QVERIFY(engine.save(root->filePath(QStringLiteral("B/Show.lumorin"))));
    // Seen from B, the file in A/Media is one level up and down again. The cue in memory must
    // change along with the one on disk, since projectPath now points into B and the old
    // "Media/x.wav" would resolve to B/Media/x.wav.
    QCOMPARE(engine.cues.at(0)[QStringLiteral("mediaPath")].toString(), QStringLiteral("../A/Media/x.wav"));
    QCOMPARE(readFile(root->filePath(QStringLiteral("B/Show.lumorin")))[QStringLiteral("cues")].toArray().at(0)[QStringLiteral("mediaPath")].toString(),
             QStringLiteral("../A/Media/x.wav"));
    QCOMPARE(engine.projectPath, root->filePath(QStringLiteral("B/Show.lumorin")));
    QCOMPARE(QDir::cleanPath(engine.mediaPath(engine.cues.at(0).toObject())), root->filePath(QStringLiteral("A/Media/x.wav")));
}

void ProjectFileTest::saveRewritesOnlyCueAndTrackPaths()
{
    Engine engine;
    const QString showPath = root->filePath(QStringLiteral("Show.lumorin"));
    const QString item = root->filePath(QStringLiteral("clips/item.wav"));
    // The first cue has a mediaTracks value that isn't an array and must come out as an empty one;
    // the second has no such key and must not gain one. The linked item lies below the show's
    // folder, so a rewrite would turn it into "clips/item.wav".
    engine.cues = QJsonArray {
        QJsonObject { { "id", "n" }, { "mediaPath", root->filePath(QStringLiteral("a.wav")) }, { "mediaTracks", 7 } },
        QJsonObject { { "id", "l" }, { "mediaPath", root->filePath(QStringLiteral("b.mov")) },
                      { "linkedItems", QJsonArray { QJsonObject { { "id", "i" }, { "mediaPath", item } } } },
                      { "proxy", QJsonObject { { "path", "/cache/p.mov" } } } },
    };
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(engine.save(showPath));
    // One save gives one signal, although it replaces both the project and the cues.
    QCOMPARE(changed.count(), 1);
    const QJsonObject doc = readFile(showPath);
    const QJsonArray cues = doc.value(QStringLiteral("cues")).toArray();
    QCOMPARE(cues.at(0)[QStringLiteral("mediaTracks")], QJsonValue(QJsonArray()));
    QVERIFY(!cues.at(1).toObject().contains(QStringLiteral("mediaTracks")));
    QCOMPARE(cues.at(1)[QStringLiteral("linkedItems")].toArray().at(0)[QStringLiteral("mediaPath")].toString(), item);
    QCOMPARE(cues.at(1)[QStringLiteral("proxy")][QStringLiteral("path")].toString(), QStringLiteral("/cache/p.mov"));
    QCOMPARE(doc.value(QStringLiteral("defaults")), QJsonValue(engine.defaults));

    // In memory the document is what was written, and relative paths still resolve.
    QCOMPARE(engine.project, doc);
    QCOMPARE(engine.cues, cues);
    // The cue now holds a relative path, so this works because save has also set projectPath.
    QCOMPARE(engine.mediaPath(engine.cues.at(0).toObject()), root->filePath(QStringLiteral("a.wav")));

    QFile file(showPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("{\n    \""));
    // QJsonObject keeps its keys sorted, so the file's order is alphabetical whatever the order of
    // insertion.
    QVERIFY(text.indexOf("\"cues\"") < text.indexOf("\"defaults\"") && text.indexOf("\"defaults\"") < text.indexOf("\"schemaVersion\""));

    // A later edit is saved, not the stale copy inside the project object.
    engine.cues.removeAt(0);
    QVERIFY(engine.save(showPath));
    QCOMPARE(readFile(showPath).value(QStringLiteral("cues")).toArray().size(), 1);
}

void ProjectFileTest::unknownKeysSurvive_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("text with quotes and unicode") << QJsonValue(QStringLiteral("Zürich \"live\" \u2603 \\ / \n tab\t"));
    QTest::newRow("nested records") << QJsonValue(object(R"({"a": {"b": [1, {"c": null}], "d": []}, "e": {}})"));
    QTest::newRow("fraction") << QJsonValue(0.1);
    // The middle number is the largest finite double, so one digit lost in writing could change it
    // or push it out of range.
    QTest::newRow("tiny and huge") << QJsonValue(QJsonArray { 1e-300, 1.7976931348623157e308, -2.5e-7 });
    // This is 2 to the power of 53, the end of the range in which a double holds every whole
    // number exactly.
    QTest::newRow("large whole number") << QJsonValue(qint64(9007199254740992));
    QTest::newRow("negative zero and integers") << QJsonValue(QJsonArray { -0.0, -1, 2147483648.0 });
    // A null value isn't the same as a missing key, which would read back as undefined.
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("bools") << QJsonValue(QJsonArray { true, false });
    QTest::newRow("empty text") << QJsonValue(QString());
}

// Puts the same value under an unknown key at four levels: project, defaults, cue and track.
void ProjectFileTest::unknownKeysSurvive()
{
    QFETCH(QJsonValue, value);
    Engine engine;
    engine.project.insert(QStringLiteral("futureProjectKey"), value);
    engine.defaults.insert(QStringLiteral("futureDefault"), value);
    QJsonObject track { { "id", "{t}" }, { "kind", "video" }, { "mediaPath", root->filePath(QStringLiteral("v.mov")) },
                        { "futureTrackKey", value } };
    engine.cues = QJsonArray { QJsonObject { { "id", "c" }, { "mediaPath", root->filePath(QStringLiteral("v.mov")) },
                                             { "futureCueKey", value }, { "mediaTracks", QJsonArray { track } } } };
    const QString showPath = root->filePath(QStringLiteral("Show.lumorin"));
    QVERIFY(engine.save(showPath));
    Engine loaded;
    // v.mov doesn't exist, but missing media doesn't make a load fail; it is reported in
    // lastError.
    QVERIFY(loaded.load(showPath));
    QCOMPARE(loaded.project, engine.project);
    QCOMPARE(loaded.defaults, engine.defaults);
    QCOMPARE(loaded.cues, engine.cues);
    // The whole-object comparisons above would also hold if save had dropped a key from memory and
    // file alike. Comparing with the original value rules that out.
    QCOMPARE(loaded.cues.at(0)[QStringLiteral("futureCueKey")], value);
    QCOMPARE(loaded.cues.at(0)[QStringLiteral("mediaTracks")].toArray().at(0)[QStringLiteral("futureTrackKey")], value);
    QCOMPARE(loaded.project.value(QStringLiteral("futureProjectKey")), value);
    QCOMPARE(loaded.defaults.value(QStringLiteral("futureDefault")), value);
}

// A fault in the file's outer shape gives the "unsupported" message, a fault inside the cues array
// gives "Invalid cue".
void ProjectFileTest::refusedFiles_data()
{
    const QString unsupported = QStringLiteral("Invalid or unsupported Lumorin project");
    const QString invalidCue = QStringLiteral("Invalid cue");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty file") << QByteArray() << unsupported;
    // Forty characters end inside the key "outputs", after its fifth letter, so the JSON is cut in
    // the middle of a string.
    QTest::newRow("truncated") << project("[]").left(40) << unsupported;
    QTest::newRow("trailing garbage") << project("[]") + "x" << unsupported;
    QTest::newRow("top level array") << QByteArray("[{\"schemaVersion\": 1}]") << unsupported;
    QTest::newRow("top level number") << QByteArray("1") << unsupported;
    QTest::newRow("schema version 2") << QByteArray(R"({"schemaVersion": 2, "defaults": {}, "cues": []})") << unsupported;
    QTest::newRow("schema version as text") << QByteArray(R"({"schemaVersion": "1", "defaults": {}, "cues": []})") << unsupported;
    // Cutting off the fraction would make this 1 and let it through; acceptedFiles has the
    // counterpart, 1.0, which is valid.
    QTest::newRow("schema version fraction") << QByteArray(R"({"schemaVersion": 1.5, "defaults": {}, "cues": []})") << unsupported;
    QTest::newRow("schema version missing") << QByteArray(R"({"defaults": {}, "cues": []})") << unsupported;
    QTest::newRow("cues not an array") << QByteArray(R"({"schemaVersion": 1, "defaults": {}, "cues": {}})") << unsupported;
    QTest::newRow("cues missing") << QByteArray(R"({"schemaVersion": 1, "defaults": {}})") << unsupported;
    QTest::newRow("defaults not an object") << QByteArray(R"({"schemaVersion": 1, "defaults": [], "cues": []})") << unsupported;
    QTest::newRow("defaults missing") << QByteArray(R"({"schemaVersion": 1, "cues": []})") << unsupported;
    // The first cue is fine. One bad entry refuses the whole file, and the good one must not reach
    // the engine.
    QTest::newRow("cue not an object") << project(R"([{"mediaPath": "a.wav"}, 3])") << invalidCue;
    QTest::newRow("cue path a number") << project(R"([{"mediaPath": 4}])") << invalidCue;
    // A missing path is refused, whereas an empty one is accepted and counted as missing media, as
    // acceptedFiles shows.
    QTest::newRow("cue without path") << project(R"([{"id": "x"}])") << invalidCue;
    QTest::newRow("cue path null") << project(R"([{"mediaPath": null}])") << invalidCue;
}

void ProjectFileTest::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = root->filePath(QStringLiteral("Bad.lumorin"));
    QVERIFY(writeFile(path, content));
    Engine engine;
    fillShow(engine);
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(!engine.load(path));
    QCOMPARE(engine.lastError, I18n::ui(message));
    // A refused load signals once too, though the show itself stays the same.
    QCOMPARE(changed.count(), 1);
    verifyShowUnchanged(engine);
}

void ProjectFileTest::refusedSpecialFiles()
{
    const QString unreadable = I18n::ui(QStringLiteral("Cannot read project or project exceeds 16 MB"));
    const QString fifo = root->filePath(QStringLiteral("pipe.lumorin"));
    // Opening a pipe for reading normally blocks until someone writes to it. Nobody does here, so
    // a load that simply opened it would hang instead of returning false.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = root->filePath(QStringLiteral("link.lumorin"));
    // A link can be made to a target that doesn't exist, which is what leaves it dangling.
    QVERIFY(QFile::link(root->filePath(QStringLiteral("gone.lumorin")), dangling));
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("folder.lumorin"))));
    for (const QString& path : { root->filePath(QStringLiteral("folder.lumorin")), root->filePath(QStringLiteral("missing.lumorin")),
                                 fifo, dangling, QString() }) {
        Engine engine;
        fillShow(engine);
        QVERIFY2(!engine.load(path), qPrintable(path));
        QCOMPARE(engine.lastError, unreadable);
        verifyShowUnchanged(engine);
    }
}

void ProjectFileTest::sizeLimit()
{
    const qint64 limit = 16 * 1024 * 1024;
    QByteArray exact = project("[]");
    // Spaces after the closing brace are valid JSON, so the file can be padded to exactly
    // 16,777,216 bytes and still load.
    exact.append(QByteArray(limit - exact.size(), ' '));
    QCOMPARE(exact.size(), limit);
    const QString path = root->filePath(QStringLiteral("Big.lumorin"));
    QVERIFY(writeFile(path, exact));
    Engine engine;
    QVERIFY(engine.load(path));

    // One space more leaves the JSON valid, so the size is the sole reason for the refusal. The
    // show is filled again afterwards because the load above has replaced it.
    QVERIFY(writeFile(path, exact + " "));
    fillShow(engine);
    QVERIFY(!engine.load(path));
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Cannot read project or project exceeds 16 MB")));
    verifyShowUnchanged(engine);
}

// A show with cues starts with the first one selected, an empty one with -1. The error column may
// hold text even though the load succeeds.
void ProjectFileTest::acceptedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("error");
    QTest::newRow("no cues") << project("[]") << -1 << QString();
    QTest::newRow("schema version written 1.0") << QByteArray(R"({"schemaVersion": 1.0, "defaults": {}, "cues": []})") << -1 << QString();
    QTest::newRow("two cues with missing media")
        << project(R"([{"name": "Intro", "mediaPath": "none/intro.wav"}, {"name": "Outro", "mediaPath": "/nowhere/outro.mov"}])") << 0
        << I18n::ui(QStringLiteral("Missing media: ")) + QStringLiteral("Intro, Outro");
    // "." resolves to the show's own folder, which exists but isn't a file and so counts as
    // missing. The last cue has no name and adds an empty text after the separator, which gives
    // "Dir, " with nothing behind it.
    QTest::newRow("present media, folder and nameless missing cue")
        << project(R"([{"name": "Here", "mediaPath": "here.wav"}, {"name": "Dir", "mediaPath": "."}, {"mediaPath": ""}])") << 0
        << I18n::ui(QStringLiteral("Missing media: ")) + QStringLiteral("Dir, ");
}

void ProjectFileTest::acceptedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, selected);
    QFETCH(QString, error);
    QVERIFY(writeFile(root->filePath(QStringLiteral("here.wav")), "x"));
    const QString path = root->filePath(QStringLiteral("Show.lumorin"));
    QVERIFY(writeFile(path, content));
    Engine engine;
    fillShow(engine);
    // Master level and mute aren't taken from the file and must outlive the load, while the
    // pending probes belong to the old show and must go.
    engine.masterDb = -7;
    engine.muted = true;
    engine.pendingProbes = QStringList { QStringLiteral("keep") };
    QSignalSpy changed(&engine, &Engine::changed);
    QVERIFY(engine.load(path));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(engine.lastError, error);
    QCOMPARE(engine.selectedIndex, selected);
    QCOMPARE(engine.activeIndex, -1);
    QVERIFY(engine.pendingProbes.isEmpty());
    QCOMPARE(engine.projectPath, path);
    // The project is the file as parsed: loading doesn't rewrite any path or fill in missing keys.
    QCOMPARE(engine.project, QJsonDocument::fromJson(content).object());
    QCOMPARE(engine.masterDb, -7.0);
    QVERIFY(engine.muted);
}

void ProjectFileTest::failedSaveKeepsEverything()
{
    Engine engine;
    fillShow(engine);
    QSignalSpy changed(&engine, &Engine::changed);
    // The first path lies in a folder that doesn't exist, the second is itself a folder.
    for (const QString& path : { root->filePath(QStringLiteral("no/such/folder/Show.lumorin")), root->path() }) {
        QVERIFY2(!engine.save(path), qPrintable(path));
        QVERIFY(!engine.lastError.isEmpty());
        verifyShowUnchanged(engine);
        QVERIFY(!engine.project.contains(QStringLiteral("cues")));
    }
    // Two failed saves, one signal for each.
    QCOMPARE(changed.count(), 2);
}

void ProjectFileTest::interruptedWriteKeepsTheOldFile()
{
    const QString path = root->filePath(QStringLiteral("Show.lumorin"));
    Engine engine;
    QVERIFY(engine.save(path));
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();

    // A show far larger than the file size the process may write: the disk runs "full" midway.
    for (int index = 0; index < 2000; ++index)
        engine.cues.append(QJsonObject { { "id", QString::number(index) }, { "name", QString(64, QLatin1Char('n')) },
                                         { "mediaPath", "/media/clip.mov" } });
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write return an error that save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The 2000 names alone take 128,000 bytes, well over these 65,536. Lowering just the soft
    // limit allows it to be raised again without special rights.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the handler are restored: a failing check
    // returns at once and would leave both in force for the following tests.
    const bool saved_ok = engine.save(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!saved_ok);
    QVERIFY(!engine.lastError.isEmpty());
    // Opening by path again reads whatever file now stands there, including one that had been
    // swapped in.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), before);
    // Hidden files are listed too, so a temporary file left behind by the failed write would be
    // noticed.
    QCOMPARE(QDir(root->path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Show.lumorin") });
    // The first save may have put an empty "cues" array into the project; the 2000 new cues must
    // not have got there.
    QVERIFY(!engine.project.contains(QStringLiteral("cues")) || engine.project.value(QStringLiteral("cues")).toArray().isEmpty());
}

LUMORIN_TEST_MAIN(ProjectFileTest)
#include "projectfile_test.moc"
