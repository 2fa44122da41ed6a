/*
 * Works out the project folder once and resolves each record's path against it.
 */
#include "engine/mediapathresolver.h"

#include <QFileInfo>
#include <QJsonValue>

MediaPathResolver::MediaPathResolver(const QString& projectPath)
    : folder(projectPath.isEmpty() ? QDir::currentPath() : QFileInfo(projectPath).absolutePath())
{
}

QString MediaPathResolver::absolutePath(const QJsonObject& record) const
{
    const QJsonValue value = record.value(QStringLiteral("mediaPath"));
    // A missing or non-string mediaPath counts as empty and so resolves to the folder itself.
    const QString text = value.isString() ? value.toString() : QString();
    if (!text.isEmpty() && !QDir::isRelativePath(text))
        return text;
    return folder.absoluteFilePath(text);
}
