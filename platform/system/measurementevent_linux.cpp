#include "platform/system/measurementevent.h"

#include <QRegularExpression>

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The flag and the number of holders; the last holder to close removes the name, so no
// object is left behind in /dev/shm after a measurement.
struct MeasurementEvent::Shared
{
    int flag;
    int holders;
};

MeasurementEvent::~MeasurementEvent()
{
    close();
}

QByteArray MeasurementEvent::objectName(const QString& name)
{
    // Only letters, digits and dashes reach the object's name: it can never name a path.
    static const QRegularExpression localName(QStringLiteral("^Local\\\\([A-Za-z0-9-]{1,120})$"));
    const QRegularExpressionMatch match = localName.match(name);
    if (!match.hasMatch())
        return {};
    return "/" + match.captured(1).toLatin1();
}

bool MeasurementEvent::open(const QString& name)
{
    close();
    const QByteArray wanted = objectName(name);
    if (wanted.isEmpty())
        return false;
    const int fd = shm_open(wanted.constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return false;
    void* memory = MAP_FAILED;
    if (ftruncate(fd, sizeof(Shared)) == 0)
        memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED)
        return false;
    shared = static_cast<Shared*>(memory);
    object = wanted;
    std::atomic_ref<int>(shared->holders).fetch_add(1);
    return true;
}

bool MeasurementEvent::isSet() const
{
    return shared && std::atomic_ref<int>(shared->flag).load() != 0;
}

bool MeasurementEvent::set()
{
    if (!shared)
        return false;
    std::atomic_ref<int>(shared->flag).store(1);
    return true;
}

void MeasurementEvent::close()
{
    if (!shared)
        return;
    if (std::atomic_ref<int>(shared->holders).fetch_sub(1) == 1)
        shm_unlink(object.constData());
    munmap(shared, sizeof(Shared));
    shared = nullptr;
    object.clear();
}
