// Engine: collecting the show with its media into one new, self-contained folder. Everything is
// built in a hidden staging folder beside the target and moved into place only when complete,
// so a failed collect leaves nothing behind and never touches the show it came from.
#include "engine/engine.h"

#include "app/i18n.h"
#include "engine/collectedmedia.h"
#include "engine/playbackbackend.h"
#include "platform/files/folderrename.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString ShowFileName = QStringLiteral("Show.lumorin");
const QString MediaFolderName = QStringLiteral("Media");
const QString MediaPathKey = QStringLiteral("mediaPath");
const QString TracksKey = QStringLiteral("mediaTracks");

// What a successful staging hands back to the engine.
struct CollectedShow
{
    QJsonObject doc;
    QJsonArray cues;
};

QJsonArray arrayOf(const QJsonObject& record, const QString& key)
{
    const QJsonValue value = record.value(key);
    return value.isArray() ? value.toArray() : QJsonArray();
}

QJsonObject firstWhere(const QJsonArray& records, const QString& key, const QJsonValue& value)
{
    for (const QJsonValue& record : records) {
        if (record.toObject().value(key) == value)
            return record.toObject();
    }
    return QJsonObject();
}

bool storeMedia(const Engine& engine, CollectedMedia& media, QJsonObject& record,
                const CollectedMedia::Messages& messages, QString* error)
{
    QString name;
    if (!media.add(engine.mediaPath(record), messages, &name, error))
        return false;
    record.insert(MediaPathKey, name);
    return true;
}

bool storeTracks(const Engine& engine, CollectedMedia& media, QJsonArray& tracks, QString* error)
{
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        QJsonObject track = tracks.at(index).toObject();
        if (!storeMedia(engine, media, track, CollectedMedia::trackMessages(), error))
            return false;
        tracks.replace(index, track);
    }
    return true;
}

// A path inside linkedItems takes the copy of the linked cue's track that it became (matched
// as unlinking matches it), so the collected show points nowhere outside its folder. A record
// that no track came from keeps its own file, collected when it exists; a path that names no
// file stays pointing where it pointed, since such an item never plays.
bool relinkPath(const Engine& engine, CollectedMedia& media, QJsonObject& record, const QJsonObject& match,
                const CollectedMedia::Messages& messages, QString* error)
{
    if (!match.isEmpty()) {
        record.insert(MediaPathKey, match.value(MediaPathKey));
        return true;
    }
    if (QFileInfo(engine.mediaPath(record)).isFile())
        return storeMedia(engine, media, record, messages, error);
    record.insert(MediaPathKey, engine.mediaPath(record));
    return true;
}

bool relinkItems(const Engine& engine, CollectedMedia& media, const QJsonArray& tracks, QJsonArray& items, QString* error)
{
    for (qsizetype index = 0; index < items.size(); ++index) {
        QJsonObject item = items.at(index).toObject();
        const QJsonObject source = firstWhere(tracks, QStringLiteral("sourceCueId"), item.value(QStringLiteral("id")));
        if (!relinkPath(engine, media, item, source, CollectedMedia::cueMessages(), error))
            return false;
        if (item.contains(TracksKey)) {
            QJsonArray own = arrayOf(item, TracksKey);
            for (qsizetype t = 0; t < own.size(); ++t) {
                QJsonObject track = own.at(t).toObject();
                const QJsonObject match = firstWhere(tracks, QStringLiteral("id"), track.value(QStringLiteral("id")));
                if (!relinkPath(engine, media, track, match, CollectedMedia::trackMessages(), error))
                    return false;
                own.replace(t, track);
            }
            item.insert(TracksKey, own);
        }
        items.replace(index, item);
    }
    return true;
}

// The cue as it goes into the collected show. The proxy record goes: its movie lies outside
// the collected folder.
bool collectCue(const Engine& engine, CollectedMedia& media, QJsonObject& cue, QString* error)
{
    if (!storeMedia(engine, media, cue, CollectedMedia::cueMessages(), error))
        return false;
    QJsonArray tracks = arrayOf(cue, TracksKey);
    if (!storeTracks(engine, media, tracks, error))
        return false;
    if (cue.contains(TracksKey))
        cue.insert(TracksKey, tracks);
    const QJsonValue itemsValue = cue.value(QStringLiteral("linkedItems"));
    if (itemsValue.isArray()) {
        QJsonArray items = itemsValue.toArray();
        if (!relinkItems(engine, media, tracks, items, error))
            return false;
        cue.insert(QStringLiteral("linkedItems"), items);
    }
    cue.remove(QStringLiteral("proxy"));
    return true;
}

bool writeShowFile(const QString& path, const QJsonObject& doc, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray data = QJsonDocument(doc).toJson(QJsonDocument::Indented);
    if (file.write(data) != data.size() || !file.commit()) {
        *error = I18n::ui(QStringLiteral("Gesammeltes Projekt kann nicht gespeichert werden"));
        return false;
    }
    return true;
}

// Builds the collected show in a staging folder beside `target` and renames it to `target`.
// The staging folder is removed on every way out except a committed rename.
bool stageShow(const Engine& engine, const QString& target, const std::function<void()>& beforeCommit,
               CollectedShow* show, QString* error)
{
    QTemporaryDir staging(QDir(QFileInfo(target).absolutePath()).filePath(QStringLiteral(".lumorin-collect-XXXXXX")));
    if (!staging.isValid()) {
        *error = I18n::ui(QStringLiteral("Temporärer Sammelordner kann nicht erstellt werden"));
        return false;
    }
    if (!QDir(staging.path()).mkdir(MediaFolderName)) {
        *error = I18n::ui(QStringLiteral("Medienordner kann nicht erstellt werden"));
        return false;
    }

    CollectedMedia media(staging.path());
    for (const QJsonValue& item : std::as_const(engine.cues)) {
        QJsonObject cue = item.toObject();
        if (!collectCue(engine, media, cue, error))
            return false;
        show->cues.append(cue);
    }
    show->doc = engine.project;
    show->doc.insert(QStringLiteral("defaults"), engine.defaults);
    show->doc.insert(QStringLiteral("cues"), show->cues);
    if (!writeShowFile(staging.filePath(ShowFileName), show->doc, error))
        return false;

    if (beforeCommit)
        beforeCommit();
    // The staging folder is private while it fills; the show folder gets the permissions that
    // any new folder here gets, which Media received when it was made.
    QFile::setPermissions(staging.path(), QFileInfo(staging.filePath(MediaFolderName)).permissions());
    // Never replaces a folder that appeared at the target meanwhile, not even an empty one.
    if (!FolderRename::moveNoReplace(staging.path(), target, nullptr)) {
        *error = I18n::ui(QStringLiteral("Sammelordner kann nicht abgeschlossen werden"));
        return false;
    }
    staging.setAutoRemove(false);
    return true;
}

} // namespace

bool Engine::collect(const QString& folder)
{
    const QString target = QFileInfo(QDir::cleanPath(folder)).absoluteFilePath();
    const QFileInfo targetInfo(target);
    // A dangling link counts as something that exists.
    if (folder.isEmpty() || targetInfo.exists() || targetInfo.isSymLink())
        return fail(I18n::ui(QStringLiteral("Das Sammelziel muss ein neuer Ordner sein")));
    if (!QFileInfo(targetInfo.absolutePath()).isDir())
        return fail(I18n::ui(QStringLiteral("Der übergeordnete Zielordner fehlt")));

    // Lets a test act in the moment in which another program could create the target.
    const std::function<void()> beforeCommit = property("_testCollectBeforeCommit").value<std::function<void()>>();
    CollectedShow show;
    QString error;
    if (!stageShow(*this, target, beforeCommit, &show, &error))
        return fail(error);

    // As after a load or a new project: nothing goes on playing from the show that was.
    stopPlayback();
    activeIndex = -1;
    project = show.doc;
    cues = show.cues;
    projectPath = QDir(target).filePath(ShowFileName);
    backEnd->documentReplaced();
    emit changed();
    return true;
}
