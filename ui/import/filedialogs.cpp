/*
 * Creates the import dialog, chooses its first folder and shows it without waiting for the
 * operator. The caller's folder comes first, then the stored setting, then home; the dialog writes
 * that setting under the same key when it delivers.
 */
#include "ui/import/filedialogs.h"

#include "ui/import/mediaimportdialog.h"

#include <QDir>
#include <QSettings>

namespace FileDialogs {

QString rememberedFolderKey()
{
    return QStringLiteral("mediaImportDirectory");
}

QDialog* openFiles(QWidget* parent, const QString& title, const QString& folder, const QString& filter, bool multiple,
                   std::function<void(const QStringList&)> delivery, bool remember)
{
    auto* dialog = new MediaImportDialog(parent, title, filter, multiple, std::move(delivery), remember);
    QString start = folder;
    if (start.isEmpty())
        start = QSettings().value(rememberedFolderKey()).toString();
    if (start.isEmpty())
        start = QDir::homePath();
    dialog->goTo(start);
    // Must come before show(): changing the modality of a visible window has no effect.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

}
