#include "measure/privatereportfile.h"

#include <QJsonDocument>
#include <QSaveFile>

namespace PrivateReportFile {

Outcome write(const QString& path, const QJsonObject& object)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome::NotOpened;
    // The save file takes over the mode of a file it replaces; the new one is owner-only before
    // a byte is written, so no other user can open it while it grows either.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return Outcome::NotOpened;
    }
    const QByteArray document = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write leaves the previous file in place rather than committing half of one.
    if (file.write(document) != document.size()) {
        file.cancelWriting();
        return Outcome::Incomplete;
    }
    return file.commit() ? Outcome::Written : Outcome::Incomplete;
}

}
