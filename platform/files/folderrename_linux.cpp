// Linux: renameat2 with RENAME_NOREPLACE (kernel 3.15; most local file systems support it).
#include "platform/files/folderrename.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderRename {

namespace {

bool failWith(int code, QString* error)
{
    if (error)
        *error = qt_error_string(code);
    return false;
}

} // namespace

bool moveNoReplace(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: this file system cannot rename without replacing; ENOSYS: the kernel (or a
    // sandbox filter) does not offer the call at all.
    const int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        qWarning().noquote() << "No-replace rename unavailable for" << to << "(" + qt_error_string(code) + ");"
                             << "using placeholder rename";
        return moveThroughPlaceholder(from, to, error);
    }
    return failWith(code, error);
}

bool moveThroughPlaceholder(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::mkdir(target.constData(), 0700) != 0)
        return failWith(errno, error);
    if (::rename(source.constData(), target.constData()) == 0)
        return true;
    const int code = errno;
    // Removes only our own placeholder: rmdir refuses a folder that something was put into.
    ::rmdir(target.constData());
    return failWith(code, error);
}

}
