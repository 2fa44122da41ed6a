/*
 * Checks message headers, prepares the per-user folder and moves exact byte counts over sockets. A
 * header read with readAll has to pass plausible before its payloadBytes is used to size the next
 * read. Failures come back as 0, false or an empty string, and the functions share no state.
 */
#include "platform/ndi/standinwire.h"
#include "platform/ndi/ndiabi.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandIn {

int rowBytes(uint32_t fourCC, int width)
{
    switch (fourCC) {
    case NDI_FOURCC_UYVY:
        return 2 * width;
    case NDI_FOURCC_BGRA:
    case NDI_FOURCC_BGRX:
    case NDI_FOURCC_RGBA:
    case NDI_FOURCC_RGBX:
        return 4 * width;
    default:
        return 0;
    }
}

bool plausible(const WireHeader& header)
{
    if (header.magic != WireMagic)
        return false;
    if (header.kind == WireVideo) {
        if (header.width < 1 || header.height < 1 || header.width > MaximumFrameSide || header.height > MaximumFrameSide)
            return false;
        // The side limits above keep rowBytes from overflowing. An unknown code gives a row of 0
        // and is refused; 1920x1080 UYVY must announce 3840 * 1080 = 4147200 bytes.
        const uint64_t row = uint64_t(rowBytes(header.fourCC, header.width));
        return row > 0 && header.payloadBytes == row * uint64_t(header.height);
    }
    if (header.kind == WireAudio) {
        if (header.channels < 1 || header.channels > MaximumChannels || header.samples < 0
            || header.samples > MaximumAudioSamples || header.sampleRate < 1)
            return false;
        // Zero samples pass with an empty payload; 2 channels of 480 samples need 3840 bytes.
        return header.payloadBytes == uint64_t(header.channels) * uint64_t(header.samples) * sizeof(float);
    }
    return false;
}

std::string discoveryFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? std::string(runtime) + "/lumorin-ndi-standin"
                                             : "/tmp/lumorin-ndi-standin-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Another user's folder, or a link planted under the shared /tmp, must never be used.
    struct stat status {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR. An existing folder with
    // mode 0755 is refused too, since group and others have access.
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()
        || (status.st_mode & 0077) != 0)
        return {};
    return folder;
}

int64_t now100ns()
{
    timespec time {};
    clock_gettime(CLOCK_REALTIME, &time);
    return int64_t(time.tv_sec) * 10000000 + time.tv_nsec / 100;
}

bool writeAll(int fd, const void* data, size_t bytes)
{
    const char* cursor = static_cast<const char*>(data);
    while (bytes > 0) {
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process.
        const ssize_t written = send(fd, cursor, bytes, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        cursor += written;
        bytes -= size_t(written);
    }
    return true;
}

bool readAll(int fd, void* data, size_t bytes)
{
    char* cursor = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t got = recv(fd, cursor, bytes, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed early; data may then be partly filled.
        if (got <= 0)
            return false;
        cursor += got;
        bytes -= size_t(got);
    }
    return true;
}

}
