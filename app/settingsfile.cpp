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
    if (!settings.exists() && !settings.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    settings.close();
    settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}
