#pragma once

#include <QAbstractFileIconProvider>
#include <QIcon>
#include <QObject>
#include <QString>

namespace FileDialogs {

// The folder and file icons of the media import dialog, painted here so that the dialog looks
// the same on every desktop and never asks the desktop's icon theme (which may load slowly or be
// missing). One instance per process, shared by every import dialog and owned by the application
// object (shared()). The type texts are Qt's own "Folder" and "File" of the context
// "QFileDialog", so they follow the installed Qt base translation. The model asks icon() and
// type() on its gathering thread: they only read what the constructor made, never change it.
class BasicIcons : public QObject, public QAbstractFileIconProvider
{
public:
    // The process's provider, made as a child of the application object on first use and again
    // when it was destroyed.
    static BasicIcons* shared();

    // A 32 x 32 picture of a folder or of a page of a file.
    static QIcon makeIcon(bool folder);

    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    explicit BasicIcons(QObject* parent);

    QIcon folderIcon;
    QIcon fileIcon;
    QString folderType;
    QString fileType;
};

}
