/*
 * Finds the settings file, limits its access to the owner and stores groups of values with a
 * fallback to the previous ones. Writing restricts the file first, so new values go into a file
 * already narrowed.
 */
#include "app/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace SettingsFile {

QString path()
{
    return QSettings().fileName();
}

void restrictAccess()
{
    const QString file = path();
    if (file.isEmpty())
        return;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile settings(file);
    // Opening creates the missing file; append mode keeps any content another process puts there
    // between the check and the open.
    if (!settings.exists() && !settings.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    settings.close();
    settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool write(const QList<QPair<QString, QVariant>>& values, QString* error)
{
    restrictAccess();
    QSettings settings;
    QList<QPair<QString, QVariant>> before;
    for (const auto& [key, value] : values) {
        before.append({ key, settings.value(key) });
        settings.setValue(key, value);
    }
    // Forces the write now, so the status below reflects it.
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status == QSettings::NoError)
        return true;
    // An invalid old value means the key was absent, so it is removed.
    for (const auto& [key, value] : before) {
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }
    if (error)
        *error = status == QSettings::AccessError ? QStringLiteral("%1 cannot be written").arg(settings.fileName())
                                                           : QStringLiteral("%1 is not a valid settings file").arg(settings.fileName());
    return false;
}

}
