#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class WebUpdates;

// The program-wide preferences that live in the settings store, not in a project: what opens
// at start, the render GPU, the interface language, starting at login, the tray, the update
// check at start and the HTTP control API. It shows the API token masked, with explicit show
// and copy buttons. Save accepts, Cancel rejects; the dialog itself stores nothing, store()
// does. GUI thread.
class SystemSettingsDialog : public QDialog
{
public:
    SystemSettingsDialog(QWidget* parent, WebUpdates& web);

    // Writes the autostart entry and the chosen values. LAN access is never stored without a
    // token: a missing one is made here. False with the reason when the settings file or the
    // entry could not be written; both then stay as they were.
    bool store(QString* error);
    // Whether the chosen interface language differs from the stored one.
    bool languageChanged() const;

private:
    void addLists(class QFormLayout* form);
    void addChecks(QFormLayout* form);
    void addApi(QFormLayout* form);
    void addLinks(QFormLayout* form, WebUpdates& web);
    QWidget* makeTokenRow();
    QList<QPair<QString, QVariant>> chosenValues() const;

    QComboBox* startupProject = nullptr;
    QComboBox* gpuAdapter = nullptr;
    QComboBox* language = nullptr;
    QCheckBox* startup = nullptr;
    QCheckBox* tray = nullptr;
    QCheckBox* updates = nullptr;
    QCheckBox* apiEnabled = nullptr;
    QCheckBox* apiLan = nullptr;
    QSpinBox* apiPort = nullptr;
    QLineEdit* token = nullptr;
    QString storedLanguage;
};
