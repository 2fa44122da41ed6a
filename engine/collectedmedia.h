#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class QFile;

// The Media folder of a show being collected: one file per distinct content, named by the
// SHA-256 of that content, each copy checked by hashing it again.
class CollectedMedia
{
public:
    // The failure texts of one kind of file (a cue's media or a track's) for each step.
    struct Messages
    {
        QString openPrefix;
        QString hash;
        QString copy;
        QString verify;
        QString mismatch;
    };
    static Messages cueMessages();
    static Messages trackMessages();

    // showFolder must already hold the empty sub-folder "Media".
    explicit CollectedMedia(const QString& showFolder);

    // Puts the content of the regular file at sourcePath into Media unless equal content is
    // there already. On success `name` is the stored copy's path relative to the show folder:
    // "Media/" + 64 lower-case hex digits + "." + the source name's suffix. On failure `error`
    // holds the already translated message and nothing is entered.
    bool add(const QString& sourcePath, const Messages& messages, QString* name, QString* error);

private:
    bool copyTo(QFile& source, const QString& targetPath) const;

    QString folder;
    // Digest (raw bytes) to the name of the verified copy of that content.
    QHash<QByteArray, QString> namesByDigest;
};
