/*
 * Guards the engine's document by comparing it with a fingerprint taken when it was last in step.
 * mayClose() runs before a load or a new project replaces it; after success, documentReplaced
 * refreshes the window and the new fingerprint is taken last. Saving and collecting do not run
 * that callback and only renew the fingerprint. startup() passes opening and creating to the start
 * dialog as callbacks.
 */
#include "ui/project/projectlifecycle.h"

#include "app/i18n.h"
#include "app/projectpaths.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "ui/project/newprojectdialog.h"
#include "ui/project/projectstartdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSettings>
#include <QWidget>

namespace {

// The product word is part of the filter in both languages.
const QString ProjectFilter = QStringLiteral("Lumorin (*.lumorin)");
const QString TemplateSuffix = QStringLiteral(".lumorintemplate");

// A collect folder is made inside the chosen folder, never beside or above it.
bool isPlainFolderName(const QString& name)
{
    // The name is later joined to the chosen folder, so both kinds of slash are refused on every
    // platform. Dots matter only as the whole name: ".." is refused, "Show..2" passes.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

void warnTemplate(QWidget* parent, const QString& error)
{
    QMessageBox::warning(parent, I18n::ui(QStringLiteral("Vorlage")), error);
}

}

// `engine` and `window` are kept as references and must outlive this object. `documentReplaced` is
// called without an empty check, so it must hold a callable.
ProjectLifecycle::ProjectLifecycle(Engine& engine, QWidget& window, std::function<void()> documentReplaced)
    : engine(engine)
    , window(window)
    , documentReplaced(std::move(documentReplaced))
{
}

QByteArray ProjectLifecycle::fingerprint() const
{
    // The inserts change a copy, not the engine's record. QJsonObject keeps its keys sorted, so
    // equal content gives equal bytes whatever the order of insertion.
    QJsonObject document = engine.project;
    document.insert(QStringLiteral("cues"), engine.cues);
    document.insert(QStringLiteral("defaults"), engine.defaults);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void ProjectLifecycle::markInStep()
{
    savedFingerprint = fingerprint();
}

bool ProjectLifecycle::changed() const
{
    // Content is compared, so an edit that is taken back counts as no change. Until markInStep()
    // has run once, the stored bytes are empty and this answers true.
    return fingerprint() != savedFingerprint;
}

bool ProjectLifecycle::mayClose()
{
    if (!changed())
        return true;
    QMessageBox box(QMessageBox::Question, I18n::ui(QStringLiteral("Projekt wechseln")),
                    I18n::ui(QStringLiteral("Änderungen am aktuellen Projekt speichern?")),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, &window);
    box.setObjectName(QStringLiteral("SaveChangesQuestion"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Discard:
        return true;
    case QMessageBox::Save:
        // A cancelled file dialog or a failed write gives false here too, so the document is kept
        // just as on Cancel.
        return save();
    default:
        return false;
    }
}

bool ProjectLifecycle::save()
{
    QString path = engine.projectPath;
    if (path.isEmpty()) {
        // The typed name is used as it is: no extension is added behind the operator's back.
        path = QFileDialog::getSaveFileName(&window, I18n::ui(QStringLiteral("Projekt speichern")),
                                            QDir(projectDirectory()).filePath(QStringLiteral("Show.lumorin")), ProjectFilter);
        if (path.isEmpty())
            return false;
    }
    if (!engine.save(path)) {
        warn();
        return false;
    }
    rememberProject(engine.projectPath);
    markInStep();
    return true;
}

void ProjectLifecycle::open(const QString& path)
{
    // Asking first also matters when `path` is the file already held: Save then writes it before
    // load() reads it.
    if (!mayClose())
        return;
    if (!engine.load(path)) {
        warn();
        return;
    }
    rememberProject(engine.projectPath);
    // The views are refreshed before the fingerprint is taken, so whatever they may write into the
    // document meanwhile does not count as an unsaved edit.
    documentReplaced();
    markInStep();
}

void ProjectLifecycle::chooseAndOpen()
{
    const QString path = QFileDialog::getOpenFileName(&window, QString(), QString(), ProjectFilter);
    if (!path.isEmpty())
        open(path);
}

bool ProjectLifecycle::create()
{
    NewProjectDialog dialog(&window);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QString templatePath = dialog.templatePath();
    QJsonObject templateObject;
    QString error;
    // Without a template path nothing is read, and newProject() gets an empty object.
    if (!templatePath.isEmpty() && !readProjectTemplate(templatePath, &templateObject, &error)) {
        warnTemplate(&window, error);
        return false;
    }
    if (!mayClose())
        return false;
    engine.newProject(templateObject);
    // The name goes in after newProject() has made the document and before the fingerprint, so an
    // untouched new show counts as in step.
    engine.project.insert(QStringLiteral("name"), dialog.projectName());
    documentReplaced();
    markInStep();
    return true;
}

void ProjectLifecycle::saveTemplate()
{
    QString path = QFileDialog::getSaveFileName(&window, I18n::ui(QStringLiteral("Projektvorlage speichern")),
                                                QDir(templateDirectory()).filePath(QStringLiteral("System.lumorintemplate")),
                                                I18n::ui(QStringLiteral("Lumorin-Vorlage (*.lumorintemplate)")));
    if (path.isEmpty())
        return;
    // "System" becomes "System.lumorintemplate", while "System.LUMORINTEMPLATE" stays as typed.
    if (!path.endsWith(TemplateSuffix, Qt::CaseInsensitive))
        path += TemplateSuffix;
    QString error;
    if (!writeProjectTemplate(path, engine, &error)) {
        warnTemplate(&window, error);
        return;
    }
    QSettings settings;
    QStringList known = settings.value(QStringLiteral("projectTemplates")).toStringList();
    // Removing the path before prepending it moves a template saved again to the front instead of
    // listing it twice.
    known.removeAll(path);
    known.prepend(path);
    settings.setValue(QStringLiteral("projectTemplates"), known);
}

void ProjectLifecycle::collect()
{
    const QString parent = QFileDialog::getExistingDirectory(&window, QString(), QString(), QFileDialog::ShowDirsOnly);
    if (parent.isEmpty())
        return;
    bool confirmed = false;
    const QString name = QInputDialog::getText(&window, QStringLiteral("Collect"), I18n::ui(QStringLiteral("Neuer Projektordner")),
                                               QLineEdit::Normal, QStringLiteral("Collected Show"), &confirmed);
    if (!confirmed || !isPlainFolderName(name))
        return;
    if (!engine.collect(QDir(parent).filePath(name))) {
        warn();
        return;
    }
    rememberProject(engine.projectPath);
    markInStep();
}

void ProjectLifecycle::startup()
{
    const QSettings settings;
    const QString last = settings.value(QStringLiteral("lastProject")).toString();
    const bool openLast = settings.value(QStringLiteral("startupProjectMode"), QStringLiteral("chooser")).toString() == QLatin1String("last");
    if (openLast && !last.isEmpty() && QFileInfo(last).isFile()) {
        open(last);
        // open() returns nothing, so success is read from the path the engine now holds. After a
        // failure or Cancel the start dialog follows.
        if (holds(last))
            return;
    }
    ProjectStartDialog dialog(
        &window,
        [this](const QString& path) {
            open(path);
            return holds(path);
        },
        [this] { return create(); });
    dialog.exec();
}

bool ProjectLifecycle::holds(const QString& path) const
{
    // A relative `path` is made absolute before the comparison, but links are not resolved: the
    // same file reached through a link counts as another one.
    return engine.projectPath == QFileInfo(path).absoluteFilePath();
}

void ProjectLifecycle::warn()
{
    // The text is the engine's latest error, so this belongs directly after the engine call that
    // failed.
    QMessageBox::warning(&window, QStringLiteral("Lumorin"), engine.lastError, QMessageBox::Ok);
}
