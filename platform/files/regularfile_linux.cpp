// Linux: open(2) with O_NONBLOCK, then fstat(2) on the descriptor.
#include "platform/files/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

bool openForReading(QFile& file, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK makes opening a pipe with no writer return at once; reads of a regular file
    // are not affected by it.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    return true;
}

}
