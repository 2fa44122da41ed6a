/*
 * Publishes a process's last sign of life as one 64-bit millisecond time in POSIX shared memory
 * named after its process id. create() maps the block, beat() stores the monotonic time in it, and
 * read() opens the same name and maps it read-only. beat() does nothing until create() has
 * succeeded, and the destructor removes the name only if a block was mapped.
 */
#include "platform/system/heartbeatblock.h"

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

quint64 monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000 + quint64(now.tv_nsec) / 1000000;
}

} // namespace

HeartbeatBlock::~HeartbeatBlock()
{
    if (!view)
        return;
    munmap(view, sizeof(quint64));
    shm_unlink(name.constData());
}

QByteArray HeartbeatBlock::objectName(qint64 pid)
{
    return "/LumorinGuiHeartbeat-" + QByteArray::number(pid);
}

bool HeartbeatBlock::create()
{
    if (view)
        return true;
    const QByteArray wanted = objectName(getpid());
    // A block left by an earlier process of the same id is taken over and starts at 0 again.
    const int fd = shm_open(wanted.constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return false;
    void* memory = MAP_FAILED;
    // Cutting the object to 0 bytes drops old content and growing it again fills it with zeros, so
    // a reader gets 0 until the first beat.
    if (ftruncate(fd, 0) == 0 && ftruncate(fd, sizeof(quint64)) == 0)
        memory = mmap(nullptr, sizeof(quint64), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) {
        shm_unlink(wanted.constData());
        return false;
    }
    view = static_cast<quint64*>(memory);
    name = wanted;
    return true;
}

void HeartbeatBlock::beat()
{
    // The stored time is one more than the clock, which keeps 0 free for "no beat": at 0 ms it
    // stores 1.
    if (view)
        std::atomic_ref<quint64>(*view).store(monotonicMs() + 1);
}

quint64 HeartbeatBlock::read(qint64 pid)
{
    const int fd = shm_open(objectName(pid).constData(), O_RDONLY, 0);
    if (fd < 0)
        return 0;
    void* memory = mmap(nullptr, sizeof(quint64), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED)
        return 0;
    const quint64 value = std::atomic_ref<quint64>(*static_cast<quint64*>(memory)).load();
    munmap(memory, sizeof(quint64));
    return value;
}
