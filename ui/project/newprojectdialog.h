#pragma once

#include <QDialog>
#include <QSettings>

class QComboBox;
class QLineEdit;
class QPushButton;

// The new-project dialog: the show's name and the template it starts from (blank, a known
// template or one browsed for), with the favourite template preselected. Browsing adds the
// template to the known list; the favourite buttons store or remove the setting at once.
// Neither the engine nor the open show is touched here. GUI thread only.
class NewProjectDialog : public QDialog
{
public:
    explicit NewProjectDialog(QWidget* parent);

    // The selected template's path, empty for a blank project.
    QString templatePath() const;
    // The typed name without surrounding white space, "Untitled" when nothing is left.
    QString projectName() const;

private:
    QWidget* makeButtonRow();
    void fillTemplates();
    void selectTemplate(const QString& path);
    void browseTemplate();
    void setFavourite();
    void clearFavourite();

    // Lives as long as the dialog, so every button works on the same settings.
    QSettings settings;
    QLineEdit* name = nullptr;
    QComboBox* templates = nullptr;
    QPushButton* favourite = nullptr;
};
