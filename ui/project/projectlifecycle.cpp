#include "ui/project/projectlifecycle.h"

#include "app/i18n.h"
#include "app/projectpaths.h"
#include "engine/engine.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QWidget>

namespace {

// The product word is part of the filter in both languages.
const QString ProjectFilter = QStringLiteral("Lumorin (*.lumorin)");

}

ProjectLifecycle::ProjectLifecycle(Engine& engine, QWidget& window, std::function<void()> documentReplaced)
    : engine(engine)
    , window(window)
    , documentReplaced(std::move(documentReplaced))
{
}

QByteArray ProjectLifecycle::fingerprint() const
{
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
    if (!mayClose())
        return;
    if (!engine.load(path)) {
        warn();
        return;
    }
    rememberProject(engine.projectPath);
    documentReplaced();
    markInStep();
}

void ProjectLifecycle::chooseAndOpen()
{
    const QString path = QFileDialog::getOpenFileName(&window, QString(), QString(), ProjectFilter);
    if (!path.isEmpty())
        open(path);
}

void ProjectLifecycle::warn()
{
    QMessageBox::warning(&window, QStringLiteral("Lumorin"), engine.lastError, QMessageBox::Ok);
}
