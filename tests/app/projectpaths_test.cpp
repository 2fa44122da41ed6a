// Project and template folders with their overrides, the list of known templates and the
// recent-project list.

#include "app/projectpaths.h"
#include "selfcheck/selfcheckharness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// The application properties through which the tests redirect folders. cleanup() clears exactly
// these, so a property that a new test sets must be added here, or it stays on the application
// object and changes the folders of the tests that follow.
const char* const overrides[] = {"userDataDirectory", "templateDirectory", "legacyTemplateDirectory",
                                 "legacyDocumentsTemplateDirectory"};

// Creates an empty file, or empties an existing one; the destructor closes it. The parent folder
// has to exist, since QFile makes no folders. Empty files are enough here because the template
// list takes Old.lumorintemplate without any content.
bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Reads the stored value directly instead of asking the code under test, so the order and the
// exact entries are checked as saved. A missing key gives an empty list.
QStringList recentProjects()
{
    return QSettings().value(QStringLiteral("recentProjects")).toStringList();
}

}

class ProjectPathsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void folders_data();
    void folders();
    void defaultFolders();
    void recentList_data();
    void recentList();
    void relativeAndEmptyPaths();
    void templateList();

private:
    // Held by pointer so that init() can make new ones and cleanup() can drop them around each
    // test function and each data row; plain members would live as long as the test object.
    std::unique_ptr<SelfCheck::IsolatedSettings> settings;
    std::unique_ptr<SelfCheck::TemporaryFolder> folder;
};

void ProjectPathsTest::init()
{
    // Has to exist before a test body runs, because the tests and their checks go through
    // default-constructed QSettings objects.
    settings = std::make_unique<SelfCheck::IsolatedSettings>(QStringLiteral("LumorinPathsTest"));
    folder = std::make_unique<SelfCheck::TemporaryFolder>();
    // A failure here makes Qt Test skip the test function, so no test works with an unusable
    // folder.
    QVERIFY(folder->isValid());
}

void ProjectPathsTest::cleanup()
{
    // Setting an invalid QVariant removes a dynamic property altogether, which differs from
    // setting it to an empty string.
    for (const char* name : overrides)
        qApp->setProperty(name, QVariant());
    folder.reset();
    settings.reset();
}

// Qt Test calls this before init(), when no temporary folder exists yet. The rows therefore hold
// relative paths and "name=value" texts, which folders() resolves later.
void ProjectPathsTest::folders_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QString>("projects");
    QTest::addColumn<QString>("templates");
    QTest::addColumn<QString>("legacyDocuments");

    // With a user data root the expected older documents folder is empty, unlike in
    // defaultFolders(), where it lies below the user's documents.
    QTest::newRow("user data root") << QStringList{"userDataDirectory=data"}
                                    << "data/Projects" << "data/Templates" << "";
    QTest::newRow("own template folder") << QStringList{"userDataDirectory=data", "templateDirectory=mine"}
                                         << "data/Projects" << "mine" << "";
    QTest::newRow("older documents folder kept") << QStringList{"userDataDirectory=data", "legacyDocumentsTemplateDirectory=old"}
                                                 << "data/Projects" << "data/Templates" << "old";
    // Nothing follows the equals sign, so the property is set but holds an empty text. The result
    // has to be the same as in the first row, where it is not set.
    QTest::newRow("empty override means default") << QStringList{"userDataDirectory=data", "templateDirectory="}
                                                   << "data/Projects" << "data/Templates" << "";
}

void ProjectPathsTest::folders()
{
    QFETCH(QStringList, set);
    QFETCH(QString, projects);
    QFETCH(QString, templates);
    QFETCH(QString, legacyDocuments);

    const QDir base(folder->path());
    // An empty text must stay empty: filePath() would turn it into the base folder itself, and
    // neither the empty override nor the empty expected path would be tested.
    const auto resolve = [&](const QString& relative) { return relative.isEmpty() ? relative : base.filePath(relative); };
    for (const QString& assignment : std::as_const(set)) {
        // "templateDirectory=mine" splits into the property name "templateDirectory" and the value
        // "mine", which becomes a path inside the temporary folder.
        const QString name = assignment.section(u'=', 0, 0);
        qApp->setProperty(name.toUtf8().constData(), resolve(assignment.section(u'=', 1)));
    }

    QCOMPARE(documentsRoot(), base.filePath(QStringLiteral("data")));
    QCOMPARE(projectDirectory(), resolve(projects));
    // The test never makes this folder itself, so its presence shows that the projectDirectory()
    // call above created it. The check must stay after that call.
    QVERIFY(QFileInfo(resolve(projects)).isDir());
    QCOMPARE(templateDirectory(), resolve(templates));
    QVERIFY(QFileInfo(resolve(templates)).isDir());
    QCOMPARE(legacyDocumentsTemplateDirectory(), resolve(legacyDocuments));
}

// Only the functions that create nothing are asked here, so the real documents folder stays
// untouched.
void ProjectPathsTest::defaultFolders()
{
    const QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QCOMPARE(documentsRoot(), documents.filePath(QStringLiteral("Lumorin")));
    QCOMPARE(legacyDocumentsTemplateDirectory(), documents.filePath(QStringLiteral("Trevask/Lumorin/Templates")));
}

// Each row lists the paths in the order they are remembered, and the list expected afterwards with
// the newest first.
void ProjectPathsTest::recentList_data()
{
    QTest::addColumn<QStringList>("remembered");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("newest first") << QStringList{"/a.lumorin", "/b.lumorin"} << QStringList{"/b.lumorin", "/a.lumorin"};
    // After two calls the list is b, a. The third call moves a to the front instead of adding it
    // again, which leaves a, b.
    QTest::newRow("again moves to the front") << QStringList{"/a.lumorin", "/b.lumorin", "/a.lumorin"}
                                              << QStringList{"/a.lumorin", "/b.lumorin"};
    QTest::newRow("twice in a row is one entry") << QStringList{"/a.lumorin", "/a.lumorin"} << QStringList{"/a.lumorin"};
    QTest::newRow("letter case kept apart") << QStringList{"/Show.lumorin", "/show.lumorin"}
                                            << QStringList{"/show.lumorin", "/Show.lumorin"};
    // Remembers show1 to show13. The expected list runs from show13 down to show2: twelve entries,
    // with the oldest one, show1, dropped.
    QStringList thirteen, twelveNewest;
    for (int i = 1; i <= 13; ++i)
        thirteen << QStringLiteral("/show%1.lumorin").arg(i);
    for (int i = 13; i >= 2; --i)
        twelveNewest << QStringLiteral("/show%1.lumorin").arg(i);
    QTest::newRow("at most twelve") << thirteen << twelveNewest;
}

void ProjectPathsTest::recentList()
{
    QFETCH(QStringList, remembered);
    QFETCH(QStringList, expected);

    for (const QString& path : std::as_const(remembered))
        rememberProject(path);
    QCOMPARE(recentProjects(), expected);
    // Needs a row with at least one path, because last() must not be called on an empty list.
    QCOMPARE(QSettings().value(QStringLiteral("lastProject")).toString(), remembered.last());
}

void ProjectPathsTest::relativeAndEmptyPaths()
{
    rememberProject(QStringLiteral("relative/Show.lumorin"));
    const QString absolute = QDir::current().absoluteFilePath(QStringLiteral("relative/Show.lumorin"));
    QCOMPARE(recentProjects(), QStringList{absolute});

    // An empty path has to be ignored before it is made absolute, otherwise the current folder
    // could end up as a project. Both the list and lastProject keep their values.
    rememberProject(QString());
    QCOMPARE(recentProjects(), QStringList{absolute});
    QCOMPARE(QSettings().value(QStringLiteral("lastProject")).toString(), absolute);
}

void ProjectPathsTest::templateList()
{
    const QDir base(folder->path());
    const QString templates = base.filePath(QStringLiteral("templates"));
    const QString older = base.filePath(QStringLiteral("older"));
    const QString olderDocuments = base.filePath(QStringLiteral("older-documents"));
    qApp->setProperty("userDataDirectory", base.filePath(QStringLiteral("data")));
    qApp->setProperty("templateDirectory", templates);
    qApp->setProperty("legacyTemplateDirectory", older);
    qApp->setProperty("legacyDocumentsTemplateDirectory", olderDocuments);

    QVERIFY(QDir().mkpath(templates) && QDir().mkpath(older));
    QVERIFY(touch(templates + QStringLiteral("/System.lumorintemplate")));
    QVERIFY(touch(templates + QStringLiteral("/notes.txt")));
    // A folder whose name ends like a template must not be listed, and neither must notes.txt.
    QVERIFY(QDir().mkpath(templates + QStringLiteral("/folder.lumorintemplate")));
    QVERIFY(touch(older + QStringLiteral("/Old.lumorintemplate")));

    const QString stored = QDir(templates).filePath(QStringLiteral("System.lumorintemplate"));
    // The first stored path does not exist and still has to be listed. The second also lies in the
    // template folder and must appear once, not twice.
    QSettings().setValue(QStringLiteral("projectTemplates"), QStringList{QStringLiteral("/elsewhere/Gone.lumorintemplate"), stored});

    // The order counts: stored entries come first in their stored order, then the file found only
    // in the older folder.
    QCOMPARE(projectTemplates(), (QStringList{QStringLiteral("/elsewhere/Gone.lumorintemplate"), stored,
                                              QDir(older).filePath(QStringLiteral("Old.lumorintemplate"))}));
    // The older folders are only read, never made.
    QVERIFY(!QFileInfo::exists(olderDocuments));
}

QTEST_MAIN(ProjectPathsTest)
#include "projectpaths_test.moc"
