#pragma once

#include <QDir>
#include <QJsonObject>
#include <QString>

// Resolves the media paths of cue and track records against one project file's folder. Loading
// and saving resolve thousands of records in a row; working out the folder once instead of per
// record keeps that cheap. Engine::mediaPath is one resolver used once.
class MediaPathResolver
{
public:
    // The folder of projectPath, or the current folder when the project has no file yet.
    explicit MediaPathResolver(const QString& projectPath);

    // A relative (or empty) mediaPath resolves against the folder; an absolute one comes back
    // unchanged.
    QString absolutePath(const QJsonObject& record) const;

private:
    QDir folder;
};
