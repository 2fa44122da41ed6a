#pragma once

#include <QDialog>

#include <functional>

class QListWidget;

// The start dialog: the recent projects, newest first, each marked when its file is gone, with
// opening, browsing for a project and making a new one. It closes as soon as the engine holds
// the chosen project (or a new one); any other way out leaves the engine's document as it was.
// GUI thread only.
class ProjectStartDialog : public QDialog
{
public:
    // `open` opens a project file and answers whether the engine now holds that file; `create`
    // runs the new-project dialog and answers whether a new project replaced the old one.
    ProjectStartDialog(QWidget* parent, std::function<bool(const QString&)> open, std::function<bool()> create);

private:
    void fillRecent();
    QWidget* makeButtonRow();
    void openCurrent();
    void browse();

    std::function<bool(const QString&)> open;
    std::function<bool()> create;
    QListWidget* recent = nullptr;
};
