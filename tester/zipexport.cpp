#include "tester/zipexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <filesystem>
#include <system_error>

#include <zip.h>

namespace {

struct Entry
{
    QString path; // on disk
    QString name; // in the archive
};

// A name an extractor places below its target folder: relative, no step up, no separator
// another system could read as one.
bool safeName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Regular files below the folder, links neither followed nor listed.
void collect(const QDir& folder, const QString& prefix, QList<Entry>& entries)
{
    const QFileInfoList infos = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Name);
    for (const QFileInfo& info : infos) {
        if (info.isSymLink())
            continue;
        const QString name = prefix + QLatin1Char('/') + info.fileName();
        if (info.isDir())
            collect(QDir(info.filePath()), name, entries);
        else if (info.isFile() && safeName(name))
            entries.append({ info.filePath(), name });
    }
}

// The path with its existing part resolved: the file itself when it exists, else its folder.
QString canonicalTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(info.fileName());
}

bool fail(QString* failure, const QString& text)
{
    if (failure)
        *failure = text;
    return false;
}

bool writeArchive(const QString& archivePath, const QList<Entry>& entries, QString* failure)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return fail(failure, QStringLiteral("Cannot create the ZIP file (libzip error %1).").arg(code));
    for (const Entry& entry : entries) {
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(entry.path).constData(), 0, ZIP_LENGTH_TO_END);
        if (!source || zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            const QString text = QString::fromUtf8(zip_strerror(archive));
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return fail(failure, QStringLiteral("Cannot add %1: %2").arg(entry.name, text));
        }
    }
    // The files are read and the archive written here; a failure leaves nothing behind.
    if (zip_close(archive) != 0) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return fail(failure, QStringLiteral("Cannot write the ZIP file: %1").arg(text));
    }
    return true;
}

}

ZipExport::ZipExport(QObject* parent)
    : QObject(parent)
{
}

ZipExport::~ZipExport()
{
    if (worker) {
        worker->wait();
        delete worker;
    }
}

QString ZipExport::refusal(const QString& reportFolder, const QString& destination)
{
    const QString folder = QFileInfo(reportFolder).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QStringLiteral("The report folder does not exist.");
    const QString target = canonicalTarget(destination);
    if (target.isEmpty())
        return QStringLiteral("The folder of the ZIP does not exist.");
    // Letter case is ignored: on a file system that ignores it too, a different spelling is
    // still the same folder.
    if (target.compare(folder, Qt::CaseInsensitive) == 0
        || target.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive))
        return QStringLiteral("Save the ZIP outside the report folder.");
    if (QFileInfo(target).isDir())
        return QStringLiteral("A folder of that name exists; choose a file name for the ZIP.");
    return {};
}

bool ZipExport::write(const QString& reportFolder, const QString& destination, QString* failure)
{
    const QString refused = refusal(reportFolder, destination);
    if (!refused.isEmpty())
        return fail(failure, refused);
    const QDir folder(QFileInfo(reportFolder).canonicalFilePath());
    QList<Entry> entries;
    collect(folder, folder.dirName(), entries);
    if (entries.isEmpty())
        return fail(failure, QStringLiteral("The report folder holds no files."));

    const QString target = canonicalTarget(destination);
    QTemporaryFile partial(target + QStringLiteral(".XXXXXX.partial"));
    if (!partial.open())
        return fail(failure, QStringLiteral("Cannot write beside %1.").arg(target));
    partial.close();
    if (!writeArchive(partial.fileName(), entries, failure))
        return false;
    // Replaces an older ZIP in one step: readers see the old file or the new one, never a part.
    std::error_code renameError;
    std::filesystem::rename(QFile::encodeName(partial.fileName()).toStdString(), QFile::encodeName(target).toStdString(),
                            renameError);
    if (renameError)
        return fail(failure, QStringLiteral("Cannot replace %1: %2").arg(target, QString::fromStdString(renameError.message())));
    partial.setAutoRemove(false);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
    return true;
}

bool ZipExport::start(const QString& reportFolder, const QString& destination)
{
    if (worker) {
        error = QStringLiteral("An export is running.");
        return false;
    }
    error = refusal(reportFolder, destination);
    if (!error.isEmpty())
        return false;
    worker = QThread::create([this, reportFolder, destination] {
        QString failure;
        const bool ok = write(reportFolder, destination, &failure);
        // Posted to the owner's thread: the owner outlives this thread (its destructor waits), and
        // a call still pending when the owner goes is dropped with it.
        QMetaObject::invokeMethod(this, [this, ok, failure] { workerEnded(ok, failure); }, Qt::QueuedConnection);
    });
    worker->setObjectName(QStringLiteral("ReportZip"));
    worker->start();
    return true;
}

void ZipExport::workerEnded(bool ok, const QString& failure)
{
    if (worker) {
        worker->wait();
        delete worker;
        worker = nullptr;
    }
    error = failure;
    emit finished(ok, failure);
}
