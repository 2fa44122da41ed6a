#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QThread;

// Packs a report folder into one ZIP file, in this process through libzip (no command
// interpreter, nothing of the paths is ever parsed as a command). Entries are named
// "<report folder name>/<path below it>"; only regular files are packed, links are neither
// followed nor stored, and no name is absolute or climbs with "..". The archive is written to a
// temporary file beside the destination and renamed over it only when complete, so a failed
// export leaves an older ZIP as it was.
//
// The writing runs on a worker thread owned by this object; `finished` is delivered on the thread
// that started the export. One export at a time. Destroying the object waits for a running
// export to end.
class ZipExport : public QObject
{
    Q_OBJECT

public:
    explicit ZipExport(QObject* parent = nullptr);
    ~ZipExport() override;

    // Why the destination is refused, compared as canonical paths: inside the report folder,
    // the folder itself, an existing folder, or in a folder that does not exist. Empty when fine.
    static QString refusal(const QString& reportFolder, const QString& destination);

    // Starts the export; false with the reason in lastError when it is refused or one is running.
    bool start(const QString& reportFolder, const QString& destination);
    bool busy() const { return worker != nullptr; }
    QString lastError() const { return error; }

    // The export itself, blocking; true when the destination now holds the complete archive.
    static bool write(const QString& reportFolder, const QString& destination, QString* failure);

signals:
    void finished(bool ok, const QString& failure);

private:
    void workerEnded(bool ok, const QString& failure);

    QThread* worker = nullptr;
    QString error;
};
