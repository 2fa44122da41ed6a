/*
 * Resolves project and template folders, gathers the known template files and maintains the
 * recent-project list. Folder functions ask the application object for an override first and fall
 * back to a standard location. Template listing joins the settings with a scan of three folders,
 * and remembering a project rewrites its settings entries.
 */
#include "app/projectpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace {

constexpr int recentProjectLimit = 12;
const QString templatePattern = QStringLiteral("*.lumorintemplate");

// Without an application object or with the property unset the result is an empty string, which
// callers take as "no override".
QString folderOverride(const char* property)
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application ? application->property(property).toString() : QString();
}

QString userDocuments()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Folder creation failures are left to the caller's later write, which reports them.
QString created(const QString& folder)
{
    QDir().mkpath(folder);
    return folder;
}

QString legacyTemplateDirectory()
{
    const QString folder = folderOverride("legacyTemplateDirectory");
    if (!folder.isEmpty())
        return folder;
    // Older versions kept their templates in the roaming application data, which on Windows is
    // not the local one.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/templates");
}

QStringList templateFiles(const QString& folder)
{
    QStringList files;
    // An empty path would make QDir list the current working directory.
    if (folder.isEmpty())
        return files;
    const QDir directory(folder);
    const QStringList names = directory.entryList({templatePattern}, QDir::Files, QDir::Unsorted);
    for (const QString& name : names)
        files.append(directory.filePath(name));
    return files;
}

}

QString documentsRoot()
{
    const QString folder = folderOverride("userDataDirectory");
    if (!folder.isEmpty())
        return folder;
    return QDir(userDocuments()).filePath(QStringLiteral("Lumorin"));
}

QString projectDirectory()
{
    return created(QDir(documentsRoot()).filePath(QStringLiteral("Projects")));
}

QString templateDirectory()
{
    const QString folder = folderOverride("templateDirectory");
    return created(folder.isEmpty() ? QDir(documentsRoot()).filePath(QStringLiteral("Templates")) : folder);
}

QString legacyDocumentsTemplateDirectory()
{
    const QString folder = folderOverride("legacyDocumentsTemplateDirectory");
    if (!folder.isEmpty())
        return folder;
    // With a redirected data root, the empty result keeps the real documents folder out of the
    // template list.
    if (!folderOverride("userDataDirectory").isEmpty())
        return {};
    return QDir(userDocuments()).filePath(QStringLiteral("Trevask/Lumorin/Templates"));
}

QStringList projectTemplates()
{
    QStringList templates = QSettings().value(QStringLiteral("projectTemplates")).toStringList();
    // Asking for the template folder also creates it; the two older folders are only read.
    // Duplicates are matched as text, and the first one stays, so remembered files keep their
    // place ahead of scanned ones.
    for (const QString& folder : {templateDirectory(), legacyTemplateDirectory(), legacyDocumentsTemplateDirectory()})
        templates.append(templateFiles(folder));
    templates.removeDuplicates();
    return templates;
}

void rememberProject(const QString& path)
{
    if (path.isEmpty())
        return;
    // Relative paths are resolved against the current working directory now, so the entry still
    // holds when a later start runs elsewhere.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QSettings settings;
    QStringList recent = settings.value(QStringLiteral("recentProjects")).toStringList();
    // Removing before prepending moves a known project to the front: A, B, C with C opened becomes
    // C, A, B.
    recent.removeAll(absolute);
    recent.prepend(absolute);
    // A loop, so a stored list that is longer than the limit by several entries is cut down as
    // well.
    while (recent.size() > recentProjectLimit)
        recent.removeLast();
    settings.setValue(QStringLiteral("recentProjects"), recent);
    settings.setValue(QStringLiteral("lastProject"), absolute);
}
