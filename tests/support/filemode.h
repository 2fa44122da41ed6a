#pragma once

// The permission bits of files as the file system has them, and files made with a given mode,
// for the tests of files only their owner may read.

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace FileMode {

// The file's permission bits, -1 when it cannot be looked at.
inline int of(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A file with the given text and permission bits, as an earlier run or another tool left it.
inline bool make(const QString& path, const QByteArray& text, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The usual creation mask for the whole test, so a file made without its own mode is readable
// by everyone (0644) and an owner-only file shows only by being made so.
inline void useCommonMask()
{
    ::umask(022);
}

}
