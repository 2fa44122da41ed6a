#include "selfcheck/renderertools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace RendererTools {

QString find(const QString& name)
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/renderer/") + name;
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return info.absoluteFilePath();
    return QStandardPaths::findExecutable(name);
}

}
