#include "platform/system/measurementevent.h"

#include <QRegularExpression>

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("Local\\LumorinBench-");

} // namespace

MeasurementEvent::~MeasurementEvent()
{
    close();
}

bool MeasurementEvent::open(const QString& name)
{
    close();
    static const QRegularExpression safeSuffix(QStringLiteral("^[A-Za-z0-9{}-]{1,100}$"));
    if (!name.startsWith(Prefix) || name.size() > MaximumNameLength || !safeSuffix.match(name.mid(Prefix.size())).hasMatch())
        return false;
    const QByteArray objectName = "/LumorinBench-" + name.mid(Prefix.size()).toLatin1();
    const int fd = shm_open(objectName.constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return false;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, 1) == 0)
        memory = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED)
        return false;
    flag = static_cast<unsigned char*>(memory);
    return true;
}

bool MeasurementEvent::isSet() const
{
    return flag && std::atomic_ref<unsigned char>(*flag).load() != 0;
}

void MeasurementEvent::set()
{
    if (flag)
        std::atomic_ref<unsigned char>(*flag).store(1);
}

void MeasurementEvent::close()
{
    if (flag)
        munmap(flag, 1);
    flag = nullptr;
}
