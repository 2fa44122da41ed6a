// Project template files: what a written template carries, atomic replacement, and every way
// a file is refused without touching the caller's object.

#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

// Expected in German because init() selects that language. The first text stands for a file that
// cannot be opened or is too large, the second for content that was read but does not have the
// form of a template.
const QString unreadable = QStringLiteral("Template nicht lesbar");
const QString invalid = QStringLiteral("Ungültiges Projekt-Template");

// Mixes keys that a template carries with three that it must drop: preWaitMs, loop and apiToken. A
// new key here also has to be added to the list in roundTrip() if templates are to carry it.
QJsonObject engineDefaults()
{
    return QJsonObject{{"gainDb", -3.5}, {"endAction", "Play Next"}, {"audioDevice", "0a1b"}, {"outputId", "out-1"},
                       {"audioMode", "5.1"}, {"leftChannel", 1}, {"rightChannel", 2},
                       {"audioChannelMap", QJsonArray{1, 2, 3, 4, 5, 6}}, {"imageDurationMs", 5000},
                       {"normalize", true}, {"normalizationTarget", -23},
                       {"preWaitMs", 200}, {"loop", true}, {"apiToken", "secret-token"}};
}

// Holds the six setup keys a template carries, next to schemaVersion, name, apiToken and cues,
// which must not get into it.
QJsonObject engineProject()
{
    return QJsonObject{{"schemaVersion", 1}, {"name", "Premiere"}, {"apiToken", "secret-token"},
                       {"outputs", QJsonArray{QJsonObject{{"id", "out-1"}, {"kind", "NDI"}, {"embeddedAudio", true}}}},
                       {"dmxDefaults", QJsonObject{{"protocol", "sACN"}}}, {"dmxPresets", QJsonArray{}},
                       {"dmxIO", QJsonObject{{"enabled", false}}}, {"midiInput", QJsonObject{{"enabled", true}}},
                       {"midiOutput", QJsonObject{{"port", "Loop"}}}, {"cues", QJsonArray{QJsonObject{{"mediaPath", "a.wav"}}}}};
}

// Builds the expected object from the source data, so the values are not written twice. A key the
// object lacks is skipped rather than inserted as null, which would make the comparison fail.
QJsonObject only(const QJsonObject& object, const QStringList& keys)
{
    QJsonObject result;
    for (const QString& key : keys)
        if (object.contains(key))
            result.insert(key, object.value(key));
    return result;
}

// Succeeds only if the whole content was taken. For empty content the comparison is 0 == 0, so the
// "empty file" row really gets an existing file of no bytes.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The base for the rows that pad it to the size limit, exceed the limit or cut it in half. It has
// to stay valid, or those rows would be refused for some other reason.
QByteArray validTemplate()
{
    return R"({"type": "lumorin-project-template", "version": 1, "name": "T", "defaults": {"gainDb": -6}, "project": {}})";
}

}

class ProjectTemplateTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip();
    void missingProjectKeysStayMissing();
    void replacesExistingTemplate();
    void failedWriteKeepsOldTemplate();
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
    void rejectionIsTranslated();

private:
    // Only builds a path and creates nothing. It needs the folder from init(), so the data
    // functions, which run earlier, cannot use it.
    QString file(const QString& name) const { return folder->file(name); }
    std::unique_ptr<SelfCheck::TemporaryFolder> folder;
};

void ProjectTemplateTest::init()
{
    // Has to be set before a test reads a file, because the expected messages are the German ones.
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    folder = std::make_unique<SelfCheck::TemporaryFolder>();
    QVERIFY(folder->isValid());
}

void ProjectTemplateTest::cleanup()
{
    qApp->setProperty("testLanguage", QVariant());
    folder.reset();
}

void ProjectTemplateTest::roundTrip()
{
    const QString path = file(QStringLiteral("System.lumorintemplate"));
    // Preset with a text so that the comparison after reading can show that neither a successful
    // write nor a successful read touches the caller's message.
    QString error = QStringLiteral("untouched");
    Engine engine;
    engine.defaults = engineDefaults();
    engine.project = engineProject();
    QVERIFY(writeProjectTemplate(path, engine, &error));

    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // Searches the raw bytes instead of the parsed object, so the token is found at whatever depth
    // or key it might have been written.
    QVERIFY2(!bytes.contains("secret-token") && !bytes.contains("apiToken"), bytes.constData());
    // "Premiere" is the project's own name. It must not appear, since the template takes its name
    // from the file.
    QVERIFY(!bytes.contains("cues") && !bytes.contains("a.wav") && !bytes.contains("Premiere"));
    QVERIFY(bytes.contains("\n    \"defaults\"")); // indented

    QJsonObject result;
    QVERIFY(readProjectTemplate(path, &result, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(result.value("type").toString(), QStringLiteral("lumorin-project-template"));
    QCOMPARE(result.value("version").toInt(), 1);
    QCOMPARE(result.value("name").toString(), QStringLiteral("System"));
    // The comparison is exact in both directions: of the fourteen default keys eleven come back
    // with their values, and an additional key would fail as well as a lost one.
    QCOMPARE(result.value("defaults").toObject(),
             only(engineDefaults(), {"gainDb", "endAction", "audioDevice", "outputId", "audioMode", "leftChannel",
                                     "rightChannel", "audioChannelMap", "imageDurationMs", "normalize",
                                     "normalizationTarget"}));
    // Six of the ten project keys remain. The empty dmxPresets list is among them, so an empty
    // value is kept and not treated as missing.
    QCOMPARE(result.value("project").toObject(),
             only(engineProject(), {"outputs", "dmxDefaults", "dmxPresets", "dmxIO", "midiInput", "midiOutput"}));
    // Type, version, name, defaults and project, and nothing else at the top level.
    QCOMPARE(result.size(), 5);
}

void ProjectTemplateTest::missingProjectKeysStayMissing()
{
    QJsonObject project = engineProject();
    project.remove("dmxIO");
    const QString path = file(QStringLiteral("Partial.show.lumorintemplate"));
    // Passes empty defaults and no place for an error message; both calls have to work with a null
    // pointer there.
    QVERIFY(writeProjectTemplate(path, {}, project, nullptr));
    QJsonObject result;
    QVERIFY(readProjectTemplate(path, &result, nullptr));
    QVERIFY(!result.value("project").toObject().contains("dmxIO"));
    // Empty defaults still have to be written as an object, because a file without them is
    // refused, as the "no defaults" row shows.
    QCOMPARE(result.value("defaults").toObject(), QJsonObject());
    // Only the last suffix is cut off: "Partial.show.lumorintemplate" gives "Partial.show", not
    // "Partial".
    QCOMPARE(result.value("name").toString(), QStringLiteral("Partial.show"));
}

void ProjectTemplateTest::replacesExistingTemplate()
{
    const QString path = file(QStringLiteral("System.lumorintemplate"));
    // Much longer than the template that follows and not JSON, so any old bytes left behind the
    // new content would make the file unreadable as a template.
    QVERIFY(writeBytes(path, QByteArray(10000, 'x')));
    QVERIFY(writeProjectTemplate(path, {{"gainDb", 1}}, {}, nullptr));
    QJsonObject result;
    QVERIFY(readProjectTemplate(path, &result, nullptr));
    QCOMPARE(result.value("defaults").toObject(), (QJsonObject{{"gainDb", 1}}));
    // The template must be the only file in the folder; a temporary file left over from saving
    // would show up here.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{"System.lumorintemplate"});
}

// A file name at the system's length limit leaves no room for the save file's temporary name,
// so the write fails before anything reaches the target, whoever runs the test.
void ProjectTemplateTest::failedWriteKeepsOldTemplate()
{
    // The suffix has 16 characters, so 239 letters in front of it make a name of exactly 255, the
    // usual limit on Linux file systems.
    const QString suffix = QStringLiteral(".lumorintemplate");
    const QString path = file(QString(255 - suffix.size(), u'n') + suffix);
    QVERIFY(writeBytes(path, validTemplate()));

    QString error;
    QVERIFY(!writeProjectTemplate(path, engineDefaults(), engineProject(), &error));
    QVERIFY(!error.isEmpty());
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), validTemplate());

    QVERIFY(!writeProjectTemplate(folder->path(), {}, {}, &error)); // a folder is no file
    QVERIFY(!error.isEmpty());
    // The parent folder is missing, and the write has to fail rather than create it.
    QVERIFY(!writeProjectTemplate(file(QStringLiteral("missing/System.lumorintemplate")), {}, {}, &error));
}

void ProjectTemplateTest::accepted_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QJsonObject>("defaults");

    QTest::newRow("version as 1.0") << QByteArray(R"({"type": "lumorin-project-template", "version": 1.0, "defaults": {}, "project": {}})")
                                    << QJsonObject();
    // The reader filters the defaults too, not just the writer: a file made by hand cannot bring
    // in apiToken or preWaitMs.
    QTest::newRow("unknown default keys dropped")
        << QByteArray(R"({"type": "lumorin-project-template", "version": 1, "defaults": {"gainDb": 2, "apiToken": "x", "preWaitMs": 5}, "project": {}})")
        << QJsonObject{{"gainDb", 2}};
    // Spaces after the closing brace are valid JSON, so the content stays a correct template while
    // it grows to exactly the largest permitted size.
    QByteArray padded = validTemplate();
    padded.append(QByteArray(ProjectTemplate::maximumFileSize - padded.size(), ' '));
    QTest::newRow("exactly at the size limit") << padded << QJsonObject{{"gainDb", -6}};
}

void ProjectTemplateTest::accepted()
{
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, defaults);

    const QString path = file(QStringLiteral("In.lumorintemplate"));
    QVERIFY(writeBytes(path, content));
    QJsonObject result;
    QVERIFY(readProjectTemplate(path, &result, nullptr));
    QCOMPARE(result.value("defaults").toObject(), defaults);
}

void ProjectTemplateTest::rejected_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    // Supplies the opening brace, the correct type and the closing brace, so each row that uses it
    // is wrong in the members it passes and nowhere else.
    const auto templateWith = [](const char* members) {
        return QByteArray(R"({"type": "lumorin-project-template", )") + members + "}";
    };
    QByteArray oversized = validTemplate();
    // Still valid JSON, only one byte longer than the accepted row of the same kind. The expected
    // message is therefore the one for an unreadable file, not for an invalid one.
    oversized.append(QByteArray(ProjectTemplate::maximumFileSize + 1 - oversized.size(), ' '));
    QTest::newRow("one byte over the limit") << oversized << unreadable;
    QTest::newRow("empty file") << QByteArray() << invalid;
    QTest::newRow("truncated") << validTemplate().left(validTemplate().size() / 2) << invalid;
    // Correct JSON, but the top level has to be an object.
    QTest::newRow("array") << QByteArray("[]") << invalid;
    QTest::newRow("no type") << QByteArray(R"({"version": 1, "defaults": {}, "project": {}})") << invalid;
    QTest::newRow("other type") << QByteArray(R"({"type": "lumorin-project", "version": 1, "defaults": {}, "project": {}})") << invalid;
    QTest::newRow("type not a text") << QByteArray(R"({"type": true, "version": 1, "defaults": {}, "project": {}})") << invalid;
    QTest::newRow("version 2") << templateWith(R"("version": 2, "defaults": {}, "project": {})") << invalid;
    // The text "1" must not be converted to the number 1.
    QTest::newRow("version as text") << templateWith(R"("version": "1", "defaults": {}, "project": {})") << invalid;
    // Must not be cut to 1, although the same member written as 1.0 is accepted.
    QTest::newRow("version with fraction") << templateWith(R"("version": 1.5, "defaults": {}, "project": {})") << invalid;
    QTest::newRow("no version") << templateWith(R"("defaults": {}, "project": {})") << invalid;
    QTest::newRow("defaults an array") << templateWith(R"("version": 1, "defaults": [], "project": {})") << invalid;
    // A null is present but is no object, so it is refused just like a missing member.
    QTest::newRow("defaults null") << templateWith(R"("version": 1, "defaults": null, "project": {})") << invalid;
    QTest::newRow("no defaults") << templateWith(R"("version": 1, "project": {})") << invalid;
    QTest::newRow("project a text") << templateWith(R"("version": 1, "defaults": {}, "project": "x")") << invalid;
    QTest::newRow("no project") << templateWith(R"("version": 1, "defaults": {})") << invalid;
}

void ProjectTemplateTest::rejected()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    const QString path = file(QStringLiteral("Bad.lumorintemplate"));
    QVERIFY(writeBytes(path, content));
    // A marker the file does not contain. It shows that the reader fills the caller's object only
    // after all checks, and not piece by piece.
    const QJsonObject before{{"kept", true}};
    QJsonObject result = before;
    QString message;
    QVERIFY(!readProjectTemplate(path, &result, &message));
    QCOMPARE(message, error);
    QCOMPARE(result, before);
}

void ProjectTemplateTest::rejectionIsTranslated()
{
    QJsonObject result;
    QString message;
    QVERIFY(!readProjectTemplate(file(QStringLiteral("Missing.lumorintemplate")), &result, &message));
    QCOMPARE(message, unreadable);
    // The path exists here but is a folder, which gives the same message as a missing file.
    QVERIFY(!readProjectTemplate(folder->path(), &result, &message));
    QCOMPARE(message, unreadable);

    // Switched between two identical calls, so the text has to be translated when the error occurs
    // and must not be kept from the first one.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    QVERIFY(!readProjectTemplate(file(QStringLiteral("Missing.lumorintemplate")), &result, &message));
    QCOMPARE(message, QStringLiteral("Could not read template"));
    const QString path = file(QStringLiteral("Bad.lumorintemplate"));
    // An empty object parses without error but lacks the type, so it leads to the second message.
    QVERIFY(writeBytes(path, "{}"));
    QVERIFY(!readProjectTemplate(path, &result, &message));
    QCOMPARE(message, QStringLiteral("Invalid project template"));
    QCOMPARE(result, QJsonObject());
}

QTEST_MAIN(ProjectTemplateTest)
#include "projecttemplate_test.moc"
