#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace FileDialogs {

// Opens the media import dialog window-modally over `parent` and returns at once with the
// shown dialog, which deletes itself when it closes. An empty title reads "Medien wählen"; an
// empty folder starts in the remembered import folder, else in the user's home folder. The
// chosen files reach `delivery` later on the GUI thread, at most once, as absolute paths; a
// cancelled dialog never calls it. With `remember`, the first file's folder is remembered.
QDialog* openFiles(QWidget* parent, const QString& title, const QString& folder, const QString& filter, bool multiple,
                   std::function<void(const QStringList&)> delivery, bool remember);

// The setting that holds the last folder media were imported from.
QString rememberedFolderKey();

}
