// Engine: reading and writing the project file.
#include "engine/engine.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/mediapathresolver.h"
#include "engine/playbackbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

constexpr qint64 MaximumProjectBytes = 16 * 1024 * 1024;

// Media paths as they go into the file: relative to the folder of the file being written, while
// the records still resolve against the folder they were loaded from. A show often uses one
// file for many cues, so each distinct path is worked out once per save.
class RelativeMediaPaths
{
public:
    RelativeMediaPaths(const QString& projectPath, const QString& target)
        : media(projectPath)
        , base(QFileInfo(target).absolutePath())
    {
    }

    // Rewrites the record's mediaPath; false when it already holds that text. The record is then
    // left alone, because a write to a shared record copies all of it.
    bool rewrite(QJsonObject& record)
    {
        const QString relative = relativePath(media.absolutePath(record));
        const QJsonValue current = record.value(QStringLiteral("mediaPath"));
        if (current.isString() && current.toString() == relative)
            return false;
        record.insert(QStringLiteral("mediaPath"), relative);
        return true;
    }

private:
    QString relativePath(const QString& absolute)
    {
        auto known = relativeOf.constFind(absolute);
        if (known == relativeOf.cend())
            known = relativeOf.insert(absolute, base.relativeFilePath(absolute));
        return known.value();
    }

    MediaPathResolver media;
    QDir base;
    QHash<QString, QString> relativeOf;
};

// The cue as it goes into the file: its own and its tracks' media paths rewritten. Paths inside
// linkedItems stay as they are; unlinking takes them from the tracks.
QJsonObject cueForFile(QJsonObject cue, RelativeMediaPaths& paths)
{
    const QJsonValue tracksValue = cue.value(QStringLiteral("mediaTracks"));
    QJsonArray tracks = tracksValue.isArray() ? tracksValue.toArray() : QJsonArray();
    // A value that is not an array is written as an empty one.
    bool tracksChanged = cue.contains(QStringLiteral("mediaTracks")) && !tracksValue.isArray();
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        QJsonObject track = tracks.at(index).toObject();
        if (paths.rewrite(track)) {
            tracks.replace(index, track);
            tracksChanged = true;
        }
    }
    if (tracksChanged)
        cue.insert(QStringLiteral("mediaTracks"), tracks);
    paths.rewrite(cue);
    return cue;
}

// Names of the cues whose media file is not there. Each distinct file is looked up once.
QStringList missingMedia(const QJsonArray& cues, const MediaPathResolver& media)
{
    QHash<QString, bool> exists;
    QStringList missing;
    for (const QJsonValue& item : cues) {
        const QJsonObject cue = item.toObject();
        const QString path = media.absolutePath(cue);
        auto known = exists.constFind(path);
        if (known == exists.cend())
            known = exists.insert(path, QFileInfo(path).isFile());
        if (!known.value())
            missing << cue.value(QStringLiteral("name")).toString();
    }
    return missing;
}

// Looked up only on failure: the language setting is read from the settings file.
QString unreadableProject()
{
    return I18n::ui(QStringLiteral("Cannot read project or project exceeds 16 MB"));
}

bool validCues(const QJsonArray& cues)
{
    for (const QJsonValue& item : cues) {
        if (!item.isObject() || !item.toObject().value(QStringLiteral("mediaPath")).isString())
            return false;
    }
    return true;
}

} // namespace

bool Engine::save(const QString& path)
{
    QJsonObject doc = project;
    doc.insert(QStringLiteral("defaults"), defaults);
    RelativeMediaPaths paths(projectPath, path);
    QJsonArray written;
    for (const QJsonValue& item : std::as_const(cues))
        written.append(cueForFile(item.toObject(), paths));
    doc.insert(QStringLiteral("cues"), written);

    // The old file is replaced only by a complete new one: QSaveFile writes beside it and
    // renames on commit, and never falls back to writing the target in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray data = QJsonDocument(doc).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return fail(error);
    }
    project = doc;
    cues = written;
    projectPath = QFileInfo(path).absoluteFilePath();
    emit changed();
    return true;
}

bool Engine::load(const QString& path)
{
    // Only regular files: a folder, a pipe or a device would block or read without end.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > MaximumProjectBytes)
        return fail(unreadableProject());
    // A file that grew after the size check is refused too.
    const QByteArray data = file.readAll();
    if (data.size() > MaximumProjectBytes)
        return fail(unreadableProject());

    QJsonParseError parseError;
    const QJsonObject doc = QJsonDocument::fromJson(data, &parseError).object();
    if (parseError.error != QJsonParseError::NoError || CuePlayback::integer(doc, QStringLiteral("schemaVersion"), 0) != 1
        || !doc.value(QStringLiteral("cues")).isArray() || !doc.value(QStringLiteral("defaults")).isObject())
        return fail(I18n::ui(QStringLiteral("Invalid or unsupported Lumorin project")));
    const QJsonArray loaded = doc.value(QStringLiteral("cues")).toArray();
    if (!validCues(loaded))
        return fail(I18n::ui(QStringLiteral("Invalid cue")));

    stopPlayback();
    activeIndex = -1;
    pendingProbes.clear();
    project = doc;
    defaults = doc.value(QStringLiteral("defaults")).toObject();
    cues = loaded;
    projectPath = QFileInfo(path).absoluteFilePath();
    selectedIndex = cues.isEmpty() ? -1 : 0;

    const QStringList missing = missingMedia(cues, MediaPathResolver(projectPath));
    lastError = missing.isEmpty() ? QString() : I18n::ui(QStringLiteral("Missing media: ")) + missing.join(QStringLiteral(", "));
    backEnd->documentReplaced();
    emit changed();
    return true;
}
