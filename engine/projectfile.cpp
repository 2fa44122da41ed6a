// Engine: reading and writing the project file.
#include "engine/engine.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "runtime/cueruntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

constexpr qint64 MaximumProjectBytes = 16 * 1024 * 1024;

// The cue as it goes into the file: its own and its tracks' media paths relative to the
// file's folder. Paths inside linkedItems stay as they are; unlinking takes them from the tracks.
QJsonObject cueForFile(const Engine& engine, QJsonObject cue, const QDir& base)
{
    const QJsonValue tracksValue = cue.value(QStringLiteral("mediaTracks"));
    QJsonArray tracks = tracksValue.isArray() ? tracksValue.toArray() : QJsonArray();
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        QJsonObject track = tracks.at(index).toObject();
        track.insert(QStringLiteral("mediaPath"), base.relativeFilePath(engine.mediaPath(track)));
        tracks.replace(index, track);
    }
    if (cue.contains(QStringLiteral("mediaTracks")))
        cue.insert(QStringLiteral("mediaTracks"), tracks);
    cue.insert(QStringLiteral("mediaPath"), base.relativeFilePath(engine.mediaPath(cue)));
    return cue;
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
    const QDir base(QFileInfo(path).absolutePath());
    QJsonArray written;
    for (const QJsonValue& item : std::as_const(cues))
        written.append(cueForFile(*this, item.toObject(), base));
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
    const QString unreadable = I18n::ui(QStringLiteral("Cannot read project or project exceeds 16 MB"));
    // Only regular files: a folder, a pipe or a device would block or read without end.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > MaximumProjectBytes)
        return fail(unreadable);
    // A file that grew after the size check is refused too.
    const QByteArray data = file.readAll();
    if (data.size() > MaximumProjectBytes)
        return fail(unreadable);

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

    QStringList missing;
    for (const QJsonValue& item : std::as_const(cues)) {
        const QJsonObject cue = item.toObject();
        if (!QFileInfo(mediaPath(cue)).isFile())
            missing << cue.value(QStringLiteral("name")).toString();
    }
    lastError = missing.isEmpty() ? QString() : I18n::ui(QStringLiteral("Missing media: ")) + missing.join(QStringLiteral(", "));
    if (runtime)
        runtime->reset();
    emit changed();
    return true;
}
