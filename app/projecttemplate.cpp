/*
 * Saves and loads project templates as JSON, using fixed key lists to decide what is carried over.
 * Writing filters both objects, wraps them with type, version and name, and commits the file in
 * one step. Reading bounds the size, parses, checks that wrapper and filters the defaults again
 * before handing over the result. The overload taking an engine only forwards its two objects.
 */
#include "app/projecttemplate.h"

#include "app/i18n.h"
#include "engine/engine.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

namespace {

const QString templateType = QStringLiteral("lumorin-project-template");
constexpr int templateVersion = 1;

// Used by both writing and reading, so a new cue default must be listed here or it is dropped in
// both directions.
const QStringList& defaultKeys()
{
    static const QStringList keys{
        QStringLiteral("gainDb"), QStringLiteral("endAction"), QStringLiteral("audioDevice"),
        QStringLiteral("outputId"), QStringLiteral("audioMode"), QStringLiteral("leftChannel"),
        QStringLiteral("rightChannel"), QStringLiteral("audioChannelMap"), QStringLiteral("imageDurationMs"),
        QStringLiteral("normalize"), QStringLiteral("normalizationTarget")};
    return keys;
}

// Applied on writing only; a new project setting reaches a template once its key is listed here.
const QStringList& projectKeys()
{
    static const QStringList keys{
        QStringLiteral("outputs"), QStringLiteral("dmxDefaults"), QStringLiteral("dmxPresets"),
        QStringLiteral("dmxIO"), QStringLiteral("midiInput"), QStringLiteral("midiOutput")};
    return keys;
}

// Absent keys are skipped, not stored as null: a source with "gainDb" and an unlisted key yields
// an object holding "gainDb" alone.
QJsonObject onlyKeys(const QJsonObject& source, const QStringList& keys)
{
    QJsonObject result;
    for (const QString& key : keys) {
        const auto found = source.constFind(key);
        if (found != source.constEnd())
            result.insert(key, *found);
    }
    return result;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A missing, non-numeric or fractional version reads as 0 and fails. The match is exact, so a file
// with version 2 is refused too.
bool isTemplate(const QJsonObject& object)
{
    const QJsonValue type = object.value(QStringLiteral("type"));
    return type.isString() && type.toString() == templateType
        && object.value(QStringLiteral("version")).toInt(0) == templateVersion
        && object.value(QStringLiteral("defaults")).isObject()
        && object.value(QStringLiteral("project")).isObject();
}

}

bool writeProjectTemplate(const QString& path, const QJsonObject& defaults, const QJsonObject& project, QString* error)
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), templateType);
    object.insert(QStringLiteral("version"), templateVersion);
    // Only the last suffix is cut: "tour.2.lumorintemplate" is named "tour.2".
    object.insert(QStringLiteral("name"), QFileInfo(path).completeBaseName());
    object.insert(QStringLiteral("defaults"), onlyKeys(defaults, defaultKeys()));
    object.insert(QStringLiteral("project"), onlyKeys(project, projectKeys()));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, file.errorString());
        return false;
    }
    // Comparing the written size catches a short write, and commit() is reached only after the
    // whole document was accepted.
    const QByteArray document = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // An uncommitted save file is discarded, so a failed write leaves the old template intact.
    if (file.write(document) != document.size() || !file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

bool readProjectTemplate(const QString& path, QJsonObject* result, QString* error)
{
    const qint64 limit = ProjectTemplate::maximumFileSize;
    QFile file(path);
    // The size check refuses an oversized file before any of it is loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit) {
        setError(error, I18n::ui(QStringLiteral("Template nicht lesbar")));
        return false;
    }
    // The size can change between the check and the read, and some files report none, so the
    // read itself stops one byte past the limit.
    const QByteArray content = file.read(limit + 1);
    // A read error yields just an empty or shortened array, so the file's error state is checked
    // as well.
    if (content.size() > limit || file.error() != QFileDevice::NoError) {
        setError(error, I18n::ui(QStringLiteral("Template nicht lesbar")));
        return false;
    }
    // Broken JSON or a top-level array gives an empty object here, which then fails the template
    // check.
    QJsonObject object = QJsonDocument::fromJson(content).object();
    if (!isTemplate(object)) {
        setError(error, I18n::ui(QStringLiteral("Ungültiges Projekt-Template")));
        return false;
    }
    // Replaces only "defaults"; the other members stay as the file has them.
    object.insert(QStringLiteral("defaults"), onlyKeys(object.value(QStringLiteral("defaults")).toObject(), defaultKeys()));
    // A null result turns the call into a pure validity check.
    if (result)
        *result = object;
    return true;
}

bool writeProjectTemplate(const QString& path, const Engine& engine, QString* error)
{
    return writeProjectTemplate(path, engine.defaults, engine.project, error);
}
