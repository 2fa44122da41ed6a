// Sender side of the stand-in NDI runtime: a listening socket per sender, an accept thread that
// takes receivers, and synchronous sends of each frame to every connected receiver. A receiver
// that stops reading for a second is dropped, so a stuck peer can delay the sender only once.
#include "platform/ndi/ndiabi.h"
#include "platform/ndi/standinwire.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// acceptLoop adds to clients, broadcast removes from it and NDIlib_send_get_no_connections counts
// it, each under mutex. listener is set before the acceptor starts and closed after it is joined,
// so it needs no lock.
struct NdiSenderObject
{
    int listener = -1;
    std::string socketPath;
    std::string announcePath;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::mutex mutex; // guards clients and serialises whole messages from the video and audio threads
    std::vector<int> clients;
};

namespace {

std::atomic<int> senderCounter{0};

std::string hostName()
{
    // gethostname need not terminate a truncated name; passing one byte less than the zeroed array
    // keeps a final zero in place.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "LOCALHOST";
    for (char* c = name; *c; ++c)
        *c = char(toupper(static_cast<unsigned char>(*c)));
    return name;
}

// Writes the three lines that the finder reads: process id, full name, socket path. The text goes
// to a temporary file that is then renamed into place, so a finder sees the whole announcement or
// none. fclose is checked because buffered text may fail to reach the file only then.
bool announce(const std::string& path, const std::string& fullName, const std::string& socketPath)
{
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fprintf(file, "%d\n%s\n%s\n", int(getpid()), fullName.c_str(), socketPath.c_str()) > 0;
    const bool closed = std::fclose(file) == 0;
    return written && closed && std::rename(temporary.c_str(), path.c_str()) == 0;
}

void acceptLoop(NdiSenderObject* sender)
{
    while (!sender->stopping.load()) {
        pollfd waiting{sender->listener, POLLIN, 0};
        // The 100 ms timeout bounds how long NDIlib_send_destroy waits for this thread: a plain
        // accept could block with no receiver coming, and the stopping flag would not be read
        // again.
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        const int client = accept(sender->listener, nullptr, nullptr);
        if (client < 0)
            continue;
        // Both options are set before the client joins the list, so no broadcast writes to it
        // without the send timeout.
        timeval limit{1, 0};
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        int buffer = 8 << 20;
        setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        std::lock_guard lock(sender->mutex);
        sender->clients.push_back(client);
    }
}

// Sends one message to every receiver; a receiver that fails is closed and forgotten.
void broadcast(NdiSenderObject* sender, const StandIn::WireHeader& header, const std::vector<iovec>& payload)
{
    std::lock_guard lock(sender->mutex);
    for (auto it = sender->clients.begin(); it != sender->clients.end();) {
        // The header goes first and the parts follow in order as one continuous stream. After a
        // partial message the receiver could no longer find the next header, so a client that
        // failed anywhere is closed rather than kept.
        bool sent = StandIn::writeAll(*it, &header, sizeof header);
        for (const iovec& part : payload) {
            if (!sent)
                break;
            sent = StandIn::writeAll(*it, part.iov_base, part.iov_len);
        }
        if (sent) {
            ++it;
        } else {
            close(*it);
            it = sender->clients.erase(it);
        }
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) NDIlib_send_instance_type NDIlib_send_create(const NdiSendSettings* settings)
{
    if (!settings || !settings->name || !settings->name[0])
        return nullptr;
    const std::string folder = StandIn::discoveryFolder();
    if (folder.empty())
        return nullptr;
    auto* sender = new NdiSenderObject;
    // Process id and counter together keep senders apart: in process 4711 the first gets
    // 4711-0.sock and 4711-0.source, the second 4711-1.
    const std::string stem = folder + "/" + std::to_string(getpid()) + "-" + std::to_string(senderCounter++);
    sender->socketPath = stem + ".sock";
    sender->announcePath = stem + ".source";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (sender->socketPath.size() >= sizeof address.sun_path) {
        delete sender;
        return nullptr;
    }
    std::strcpy(address.sun_path, sender->socketPath.c_str());
    // A socket file left behind by an earlier process with the same id would make bind fail.
    unlink(address.sun_path);
    sender->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The announcement comes last in the chain, so a receiver that reads it finds a socket already
    // listening. Connections made before the acceptor thread starts wait in the listen backlog.
    if (sender->listener < 0 || bind(sender->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(sender->listener, 8) != 0
        || !announce(sender->announcePath, hostName() + " (" + settings->name + ")", sender->socketPath)) {
        if (sender->listener >= 0)
            close(sender->listener);
        unlink(sender->socketPath.c_str());
        delete sender;
        return nullptr;
    }
    sender->acceptor = std::thread(acceptLoop, sender);
    return sender;
}

__attribute__((visibility("default"))) void NDIlib_send_destroy(NDIlib_send_instance_type sender)
{
    if (!sender)
        return;
    // The announcement goes first, so finders stop listing a sender about to end. After the join
    // nothing adds to clients, so the loop below runs without the mutex; the caller must have
    // ended its own sends by then.
    unlink(sender->announcePath.c_str());
    sender->stopping = true;
    sender->acceptor.join();
    close(sender->listener);
    unlink(sender->socketPath.c_str());
    for (int client : sender->clients)
        close(client);
    delete sender;
}

__attribute__((visibility("default"))) void NDIlib_send_send_video_v2(NDIlib_send_instance_type sender,
                                                                       const NdiVideoFrame* frame)
{
    if (!sender || !frame || !frame->data)
        return;
    const int row = StandIn::rowBytes(frame->fourCC, frame->width);
    if (row <= 0 || frame->height < 1 || frame->height > StandIn::MaximumFrameSide || frame->lineStride < row)
        return;
    StandIn::WireHeader header;
    header.kind = StandIn::WireVideo;
    header.width = frame->width;
    header.height = frame->height;
    header.fourCC = frame->fourCC;
    header.frameRateNumerator = frame->frameRateNumerator;
    header.frameRateDenominator = frame->frameRateDenominator;
    header.aspectRatio = frame->aspectRatio;
    header.frameFormat = frame->frameFormat;
    header.timestamp = StandIn::now100ns();
    header.timecode = frame->timecode == NDI_SYNTHESISE_TIMECODE ? header.timestamp : frame->timecode;
    header.payloadBytes = uint64_t(row) * uint64_t(frame->height);
    std::vector<iovec> rows(size_t(frame->height));
    // Each row is sent without its padding: if row is 7680 and lineStride 8192, the last 512 bytes
    // of every line stay behind.
    for (int y = 0; y < frame->height; ++y)
        rows[size_t(y)] = iovec{frame->data + size_t(y) * size_t(frame->lineStride), size_t(row)};
    broadcast(sender, header, rows);
}

// The stand-in copies every frame out before it returns, so the asynchronous form only needs
// to honour the contract: a null frame (the flush at close) has nothing left to wait for.
__attribute__((visibility("default"))) void NDIlib_send_send_video_async_v2(NDIlib_send_instance_type sender,
                                                                             const NdiVideoFrame* frame)
{
    if (frame)
        NDIlib_send_send_video_v2(sender, frame);
}

__attribute__((visibility("default"))) int NDIlib_send_get_no_connections(NDIlib_send_instance_type sender, uint32_t)
{
    if (!sender)
        return 0;
    // A receiver leaves this count only when a send to it fails, so one that has disconnected is
    // still counted until then.
    std::lock_guard lock(sender->mutex);
    return int(sender->clients.size());
}

__attribute__((visibility("default"))) void NDIlib_send_send_audio_v2(NDIlib_send_instance_type sender,
                                                                       const NdiAudioFrame* frame)
{
    if (!sender || !frame || !frame->data || frame->channels < 1 || frame->channels > StandIn::MaximumChannels
        || frame->samples < 0 || frame->samples > StandIn::MaximumAudioSamples
        || frame->channelStride < int(frame->samples * sizeof(float)))
        return;
    StandIn::WireHeader header;
    header.kind = StandIn::WireAudio;
    header.sampleRate = frame->sampleRate;
    header.channels = frame->channels;
    header.samples = frame->samples;
    header.timestamp = StandIn::now100ns();
    header.timecode = frame->timecode == NDI_SYNTHESISE_TIMECODE ? header.timestamp : frame->timecode;
    header.payloadBytes = uint64_t(frame->channels) * uint64_t(frame->samples) * sizeof(float);
    // The planes may lie channelStride apart in memory but travel back to back: 2 channels of 480
    // samples make 2 * 480 * 4 = 3840 payload bytes, which fillAudio copies as one block.
    std::vector<iovec> planes(size_t(frame->channels));
    const auto* base = reinterpret_cast<const uint8_t*>(frame->data);
    for (int c = 0; c < frame->channels; ++c)
        planes[size_t(c)] = iovec{const_cast<uint8_t*>(base) + size_t(c) * size_t(frame->channelStride),
                                  size_t(frame->samples) * sizeof(float)};
    broadcast(sender, header, planes);
}

}
