// Reads the process list from /proc. The executable link of another user's process is not
// readable; its short command name (15 characters at most) stands in for it then.
#include "platform/process/processlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ProcessList {

namespace {

QString executableName(const QString& processFolder)
{
    const QString target = QFileInfo(processFolder + QStringLiteral("/exe")).symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target.endsWith(QLatin1String(" (deleted)")) ? target.chopped(10) : target).fileName();
    QFile comm(processFolder + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(comm.readAll()).trimmed();
}

bool sameName(const QString& candidate, const QString& wanted)
{
    if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    // A short command name is the executable name cut to 15 characters.
    return candidate.size() == 15 && wanted.size() > 15 && wanted.left(15).compare(candidate, Qt::CaseInsensitive) == 0;
}

// A /proc file of NUL-separated texts.
QList<QByteArray> nulSeparated(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> parts = file.readAll().split('\0');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

ProcessList::Process describe(const QString& folder)
{
    ProcessList::Process process;
    for (const QByteArray& argument : nulSeparated(folder + QStringLiteral("/cmdline")))
        process.arguments << QString::fromLocal8Bit(argument);
    for (const QByteArray& variable : nulSeparated(folder + QStringLiteral("/environ"))) {
        if (variable.startsWith("HOME="))
            process.home = QString::fromLocal8Bit(variable.mid(5));
    }
    process.sameUser = QFileInfo(folder).ownerId() == getuid();
    return process;
}

} // namespace

QList<Process> otherProcessesNamed(const QString& executableFileName)
{
    QList<Process> found;
    const QDir proc(QStringLiteral("/proc"));
    const QString self = QString::number(getpid());
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric || entry == self)
            continue;
        const QString folder = proc.filePath(entry);
        if (!sameName(executableName(folder), executableFileName))
            continue;
        // A process that has ended (a zombie not yet reaped, or one giving up its memory on the
        // way out) has no command line left: it no longer runs, whatever its name.
        const ProcessList::Process process = describe(folder);
        if (!process.arguments.isEmpty())
            found << process;
    }
    return found;
}

}
