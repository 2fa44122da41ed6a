/*
 * Checks where projects and templates are stored and found, working in a temporary folder with
 * settings of its own. The stages share one Paths object and build on each other: folders()
 * redirects the directories and completes the paths, templates() writes the template files,
 * discovery() looks them up, and shows() creates, saves and reopens projects from one of them.
 * Their order therefore matters, and the first nonzero code ends the run.
 */
#include "selfcheck/projectpathsselftest.h"

#include "app/projectpaths.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <cstdio>

namespace {

const QString apiTokenKey = QStringLiteral("apiToken");
const QJsonArray channelMap{ 7, 8 };
constexpr int imageDurationMs = 15000;
const QString configuredDevice = QStringLiteral("configured-device");

QString joined(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

// The folders and files of one run, all below the check's own temporary folder.
struct Paths
{
    // Members are initialised in declaration order, and the template and show paths are built from
    // the legacy folders, so those folders must stay declared first. currentTemplate and showFile
    // remain empty until folders() fills them.
    explicit Paths(const QString& root)
        : documents(joined(root, QStringLiteral("Documents/Lumorin")))
        , legacyDocuments(joined(root, QStringLiteral("Documents/Trevask/Lumorin/Templates")))
        , legacyAppData(joined(root, QStringLiteral("AppData/templates")))
        , oldTemplate(joined(legacyDocuments, QStringLiteral("Old.lumorintemplate")))
        , appDataTemplate(joined(legacyAppData, QStringLiteral("AppData.lumorintemplate")))
        , oldShow(joined(legacyDocuments, QStringLiteral("OldShow.lumorin")))
    {
    }

    QString documents;
    QString legacyDocuments;
    QString legacyAppData;
    QString currentTemplate;
    QString oldTemplate;
    QString appDataTemplate;
    QString showFile;
    QString oldShow;
};

// Every settings object of the process reads and writes an INI file below root from now on.
void isolateSettings(const QString& root)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // setPath does not affect QSettings objects that already exist, so this has to run before a
    // stage opens one.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
    QCoreApplication::setApplicationName(QStringLiteral("LumorinProjectPathsTest"));
}

void setFolderProperty(const char* name, const QVariant& value)
{
    QCoreApplication::instance()->setProperty(name, value);
}

// The defaults as the template file holds them: the reader drops foreign keys, so only the file
// itself shows whether the writer let the token through.
QJsonObject writtenDefaults(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("defaults")).toObject();
}

// A missing key yields an empty array or an undefined value, so it fails the comparison just as a
// changed value does. The order of the channels counts too: 8, 7 would not match 7, 8.
bool defaultsKeepRouting(const QJsonObject& defaults)
{
    return defaults.value(QStringLiteral("audioChannelMap")).toArray() == channelMap
        && defaults.value(QStringLiteral("imageDurationMs")) == QJsonValue(imageDurationMs);
}

// Codes 293 to 296. Takes the paths by mutable reference because two of them can only be asked for
// once the directories are redirected.
int folders(Paths& paths)
{
    const QString documents = joined(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QStringLiteral("Lumorin"));
    if (documents != QDir::cleanPath(documentsRoot()))
        return 293;
    setFolderProperty("userDataDirectory", paths.documents);
    setFolderProperty("legacyTemplateDirectory", paths.legacyAppData);
    // With the user folder redirected but no legacy Documents folder named, the lookup must come
    // back empty. This has to be checked before the next property is set.
    if (!legacyDocumentsTemplateDirectory().isEmpty())
        return 294;
    setFolderProperty("legacyDocumentsTemplateDirectory", paths.legacyDocuments);
    if (projectDirectory() != joined(paths.documents, QStringLiteral("Projects"))
        || templateDirectory() != joined(paths.documents, QStringLiteral("Templates")))
        return 295;
    // Called for its side effects only: listing templates must not create legacy folders that are
    // absent.
    projectTemplates();
    if (QFileInfo::exists(paths.legacyDocuments) || QFileInfo::exists(paths.legacyAppData))
        return 296;
    paths.currentTemplate = joined(templateDirectory(), QStringLiteral("Current.lumorintemplate"));
    paths.showFile = joined(projectDirectory(), QStringLiteral("Show.lumorin"));
    return 0;
}

int templates(const Paths& paths, Engine& engine)
{
    engine.defaults.insert(QStringLiteral("audioDevice"), configuredDevice);
    engine.defaults.insert(QStringLiteral("audioChannelMap"), channelMap);
    engine.defaults.insert(QStringLiteral("imageDurationMs"), imageDurationMs);
    // Planted so that the checks below can show the token does not reach the template, neither in
    // what the reader returns nor in the raw file.
    engine.defaults.insert(apiTokenKey, QStringLiteral("project-paths-check-token"));
    engine.project.insert(QStringLiteral("outputs"),
                          QJsonArray{ QJsonObject{ { "id", "screen" }, { "kind", "Monitor" }, { "width", 1920 }, { "height", 1080 } } });
    if (!writeProjectTemplate(paths.currentTemplate, engine, nullptr))
        return 297;
    QJsonObject written;
    if (!readProjectTemplate(paths.currentTemplate, &written, nullptr))
        return 298;
    const QJsonObject defaults = written.value(QStringLiteral("defaults")).toObject();
    const QJsonValue outputs = written.value(QStringLiteral("project")).toObject().value(QStringLiteral("outputs"));
    if (!defaultsKeepRouting(defaults) || defaults.contains(apiTokenKey) || writtenDefaults(paths.currentTemplate).contains(apiTokenKey)
        || outputs != engine.project.value(QStringLiteral("outputs")))
        return 298;
    engine.defaults.remove(apiTokenKey);
    // The legacy folders are created only now, because folders() requires them to be absent. The
    // two templates written here are what discovery() expects to find.
    const bool made = QDir().mkpath(paths.legacyDocuments) && QDir().mkpath(paths.legacyAppData);
    if (!made || !writeProjectTemplate(paths.oldTemplate, engine, nullptr) || !writeProjectTemplate(paths.appDataTemplate, engine, nullptr))
        return 299;
    return 0;
}

int discovery(const Paths& paths)
{
    QSettings settings;
    // The old template is now known twice, from this remembered list and from its place in the
    // legacy Documents folder. The result must still hold it exactly once, so a count of 2 fails,
    // as does 0.
    settings.setValue(QStringLiteral("projectTemplates"), QStringList{ paths.oldTemplate });
    settings.setValue(QStringLiteral("favoriteTemplate"), paths.oldTemplate);
    const QStringList found = projectTemplates();
    if (!found.contains(paths.currentTemplate) || found.count(paths.oldTemplate) != 1 || !found.contains(paths.appDataTemplate)
        || settings.value(QStringLiteral("favoriteTemplate")).toString() != paths.oldTemplate)
        return 300;
    return 0;
}

// Codes 301 to 306. Follows the defaults from the legacy template into a new project, then through
// a save and a load into a second engine.
int shows(const Paths& paths)
{
    QJsonObject oldTemplate;
    if (!readProjectTemplate(paths.oldTemplate, &oldTemplate, nullptr))
        return 301;
    Engine made;
    made.newProject(oldTemplate);
    if (!defaultsKeepRouting(made.defaults))
        return 302;
    if (!made.save(paths.showFile))
        return 303;
    Engine reopened;
    if (!reopened.load(paths.showFile) || reopened.defaults.value(QStringLiteral("audioDevice")).toString() != configuredDevice)
        return 304;
    if (!reopened.save(paths.oldShow))
        return 305;
    // The old show lies in the legacy folder that templates() created. After it is remembered and
    // loaded from there, it must head the recent list.
    rememberProject(paths.oldShow);
    const bool loaded = reopened.load(paths.oldShow);
    const QStringList recent = QSettings().value(QStringLiteral("recentProjects")).toStringList();
    // value(0) gives an empty string for an empty list, so a lost recent list ends in 306 instead
    // of an out-of-range access. The legacy template must also still be in its place after all the
    // steps.
    if (!loaded || recent.value(0) != paths.oldShow || !QFileInfo::exists(paths.oldTemplate))
        return 306;
    return 0;
}

int run(const QString& root)
{
    isolateSettings(root);
    // An invalid QVariant removes the dynamic property, so the first check in folders() sees the
    // default Documents location even if the process had set a folder earlier.
    setFolderProperty("userDataDirectory", QVariant());
    Paths paths(root);
    if (const int code = folders(paths))
        return code;
    Engine first;
    if (const int code = templates(paths, first))
        return code;
    if (const int code = discovery(paths))
        return code;
    return shows(paths);
}

}

int projectPathsSelfTest()
{
    // Declared here so that the folder object outlives the whole run; without a valid folder the
    // check ends before settings or properties are touched.
    const SelfCheck::TemporaryFolder root;
    if (!root.isValid())
        return 292;
    if (const int code = run(root.path())) {
        std::fprintf(stderr, "Project paths regression %d\n", code);
        return code;
    }
    std::fprintf(stderr, "Project paths: Documents/Lumorin, legacy template discovery, retained favourites/recents and "
                         "routing/image defaults passed\n");
    return 0;
}
