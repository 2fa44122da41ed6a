// The window's system settings dialog, its update check and the switch of the interface language.
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "ui/inspector/cueplaybackcontrols.h"
#include "ui/settings/interfacelanguage.h"
#include "ui/settings/systemsettingsdialog.h"
#include "ui/settings/webupdates.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStackedWidget>
#include <QSettings>
#include <QVariant>

void Window::systemSettings()
{
    SystemSettingsDialog dialog(this, *webUpdates);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const bool languageChanged = dialog.languageChanged();
    QString error;
    if (!dialog.store(&error)) {
        QMessageBox::warning(this, QStringLiteral("Lumorin"),
                             I18n::ui(QStringLiteral("Die Systemeinstellungen konnten nicht gespeichert werden; die bisherigen "
                                                     "bleiben erhalten."))
                                 + QStringLiteral("\n\n") + error);
        return;
    }
    if (languageChanged)
        applyLanguage();
    QMessageBox::information(this, QStringLiteral("Lumorin"),
                             I18n::ui(QStringLiteral("Systemeinstellungen gespeichert. API-Änderungen werden nach Neustart aktiv.")));
}

void Window::checkUpdates(bool silent)
{
    webUpdates->check(silent);
}

// The stored language becomes the interface language of the running program: Qt's own texts,
// every text the window shows now, and what a refresh fills in.
void Window::applyLanguage()
{
    QCoreApplication::instance()->setProperty("uiLanguage", QSettings().value(QStringLiteral("language")).toString());
    I18n::applyQtLanguage();
    // The project pages compose some of their texts from numbers and names; they are made anew
    // from the document, as every visit to the project settings does.
    const int current = workspace->currentIndex();
    replacePage(1, makeProjectPage());
    replacePage(2, makeOutputsPage());
    replacePage(3, makeDmxPage());
    workspace->setCurrentIndex(current);
    InterfaceLanguage::relabel(*this);
    playback->followLanguage();
    inspectorDirty = true;
    tableCuesValid = false;
    refresh();
}
