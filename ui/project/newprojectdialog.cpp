/*
 * Collects a name and a template path for its caller, which reads them through projectName and
 * templatePath. Each template entry keeps its path as item data and the blank entry an empty
 * string, so the selection itself is the result. Known templates and the favourite live in the
 * settings and are written as the buttons are pressed; cancelling the dialog does not take those
 * writes back.
 */
#include "ui/project/newprojectdialog.h"

#include "app/i18n.h"
#include "app/projectpaths.h"
#include "app/projecttemplate.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString FavouriteKey = QStringLiteral("favoriteTemplate");
const QString TemplatesKey = QStringLiteral("projectTemplates");
const QString DefaultName = QStringLiteral("Untitled");

}

NewProjectDialog::NewProjectDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("NewProjectDialog"));
    setWindowTitle(I18n::ui(QStringLiteral("Neues Projekt")));
    resize(680, 300);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name = new QLineEdit(DefaultName);
    name->setObjectName(QStringLiteral("NewProjectName"));
    form->addRow(I18n::ui(QStringLiteral("Projektname")), name);
    templates = new QComboBox;
    templates->setObjectName(QStringLiteral("TemplateChoice"));
    form->addRow(I18n::ui(QStringLiteral("Vorlage")), templates);
    layout->addLayout(form);
    layout->addWidget(makeButtonRow());
    auto* note = new QLabel(I18n::ui(QStringLiteral(
        "Templates übernehmen Audio-/Video-/DMX-Defaults, Outputs und Marker-Vorlagen, ohne Cue-Dateien oder Systemeinstellungen.")));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Runs last because it fills and selects in the combo box created above.
    fillTemplates();
}

QString NewProjectDialog::templatePath() const
{
    return templates->currentData().toString();
}

QString NewProjectDialog::projectName() const
{
    const QString trimmed = name->text().trimmed();
    return trimmed.isEmpty() ? DefaultName : trimmed;
}

QWidget* NewProjectDialog::makeButtonRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browse = new QPushButton(I18n::ui(QStringLiteral("Template öffnen …")));
    // Kept as a member because setFavourite and clearFavourite change its label.
    favourite = new QPushButton(I18n::ui(QStringLiteral("Als Favorit setzen")));
    auto* blank = new QPushButton(I18n::ui(QStringLiteral("Kein Favorit (Blank)")));
    connect(browse, &QPushButton::clicked, this, [this] { browseTemplate(); });
    connect(favourite, &QPushButton::clicked, this, [this] { setFavourite(); });
    connect(blank, &QPushButton::clicked, this, [this] { clearFavourite(); });
    layout->addWidget(browse);
    layout->addWidget(favourite);
    layout->addWidget(blank);
    return row;
}

// A known template that cannot be read (moved, damaged) is left out without a word: the
// operator chose nothing yet.
void NewProjectDialog::fillTemplates()
{
    // The blank entry must stay at index 0: selectTemplate falls back to that index and
    // clearFavourite selects it directly.
    templates->addItem(I18n::ui(QStringLiteral("Nativ / Blank")), QString());
    const QString favouritePath = settings.value(FavouriteKey).toString();
    for (const QString& path : projectTemplates()) {
        QJsonObject read;
        if (!readProjectTemplate(path, &read, nullptr))
            continue;
        QString label = read.value(QStringLiteral("name")).toString();
        // Only the last extension is cut off, so "club.v2.lumorintemplate" is shown as "club.v2".
        if (label.isEmpty())
            label = QFileInfo(path).completeBaseName();
        if (path == favouritePath)
            label.prepend(QStringLiteral("★ "));
        templates->addItem(label, path);
    }
    // An unset favourite is an empty path and matches the blank entry; one whose file was left out
    // above is not found and ends there too.
    selectTemplate(favouritePath);
}

void NewProjectDialog::selectTemplate(const QString& path)
{
    templates->setCurrentIndex(std::max(0, templates->findData(path)));
}

void NewProjectDialog::browseTemplate()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), templateDirectory(),
                                                      I18n::ui(QStringLiteral("Lumorin-Vorlage (*.lumorintemplate)")));
    if (path.isEmpty())
        return;
    QJsonObject read;
    QString error;
    // An unreadable file is reported here, since the operator picked it, and leaves both the
    // settings and the list as they were.
    if (!readProjectTemplate(path, &read, &error)) {
        QMessageBox::warning(this, I18n::ui(QStringLiteral("Vorlage")), error);
        return;
    }
    QStringList known = settings.value(TemplatesKey).toStringList();
    if (!known.contains(path)) {
        known.append(path);
        settings.setValue(TemplatesKey, known);
    }
    // Tested apart from the settings: a known template that could not be read when the dialog
    // opened can be in the stored list but have no entry here.
    if (templates->findData(path) < 0)
        templates->addItem(read.value(QStringLiteral("name")).toString(), path);
    selectTemplate(path);
}

void NewProjectDialog::setFavourite()
{
    const QString path = templatePath();
    // The blank entry has no path to store; clearFavourite is the way to have no favourite.
    if (path.isEmpty())
        return;
    settings.setValue(FavouriteKey, path);
    favourite->setText(I18n::ui(QStringLiteral("★ Favorit gespeichert")));
}

void NewProjectDialog::clearFavourite()
{
    // Removing the key makes the next dialog read an empty favourite and start on blank; the
    // button label returns to its text from before setFavourite.
    settings.remove(FavouriteKey);
    templates->setCurrentIndex(0);
    favourite->setText(I18n::ui(QStringLiteral("Als Favorit setzen")));
}
