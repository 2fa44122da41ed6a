// Finder and receiver side of the stand-in NDI runtime. The finder lists the announcements of
// live sender processes in the per-user folder; a receiver connects to one sender's socket and
// a reader thread keeps a bounded queue of received frames (oldest video dropped first, counted
// in the performance figures) that capture hands out in arrival order.
#include "platform/ndi/ndiabi.h"
#include "platform/ndi/standinwire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Announcement
{
    std::string name;
    std::string address;
};

std::vector<Announcement> liveAnnouncements()
{
    std::vector<Announcement> found;
    const std::string folder = StandIn::discoveryFolder();
    DIR* directory = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!directory)
        return found;
    std::vector<std::string> files;
    while (dirent* entry = readdir(directory)) {
        const std::string file = entry->d_name;
        // The size test demands at least one character before the seven-character suffix and keeps
        // the subtraction from going below zero. An announcement still being written ends in
        // .source.tmp, so it is passed over until the sender renames it.
        if (file.size() > 7 && file.compare(file.size() - 7, 7, ".source") == 0)
            files.push_back(file);
    }
    closedir(directory);
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        std::ifstream in(folder + "/" + file);
        std::string pidText;
        Announcement announcement;
        if (!std::getline(in, pidText) || !std::getline(in, announcement.name) || !std::getline(in, announcement.address))
            continue;
        // Text without a number gives 0, which the next test rejects together with negative
        // values; kill would take those as process groups rather than one process. Signal 0 sends
        // nothing and only checks existence, and EPERM still proves that the process exists.
        const long pid = std::strtol(pidText.c_str(), nullptr, 10);
        // An announcement outlives a sender that crashed; only live processes count.
        if (pid <= 0 || (kill(pid_t(pid), 0) != 0 && errno != EPERM))
            continue;
        if (announcement.address.rfind(folder + "/", 0) != 0)
            continue;
        found.push_back(announcement);
    }
    return found;
}

struct Received
{
    StandIn::WireHeader header;
    std::vector<uint8_t> payload;
};

constexpr size_t VideoQueueLimit = 8;
constexpr size_t AudioQueueLimit = 400;

uint8_t clampByte(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// BT.709 video range to full-range BGRX, the receiver's opaque colour choice.
void uyvyToBgrx(const uint8_t* source, int width, int height, uint8_t* destination)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + size_t(y) * size_t(2 * width);
        uint8_t* out = destination + size_t(y) * size_t(4 * width);
        for (int x = 0; x < width; ++x) {
            // Two neighbouring pixels share one four-byte group U, Y0, V, Y1. For x = 5, pair is
            // 8: U is at 8, V at 10, and the odd x picks the luma at 11.
            const int pair = (x / 2) * 4;
            const int u = in[pair] - 128;
            const int v = in[pair + 2] - 128;
            // Fixed point scaled by 65536: 76309 / 65536 is about 1.164, the stretch from 219 luma
            // steps to 255. Luma 235 with neutral chroma gives 219 * 76309 = 16711671, and adding
            // 32768 and shifting by 16 makes that 255; luma 16 gives 0.
            const int luma = (in[pair + 1 + (x & 1) * 2] - 16) * 76309;
            out[4 * x + 2] = clampByte((luma + 117489 * v + 32768) >> 16);
            out[4 * x + 1] = clampByte((luma - 13975 * u - 34925 * v + 32768) >> 16);
            out[4 * x + 0] = clampByte((luma + 138438 * u + 32768) >> 16);
            out[4 * x + 3] = 255;
        }
    }
}

} // namespace

// The entries of sources point into the strings of current, so both are replaced together in
// NDIlib_find_get_current_sources.
struct NdiFinderObject
{
    std::vector<Announcement> current;
    std::vector<NdiSource> sources;
};

// The reader thread and the capturing caller share queue, connected and both counters under mutex.
// The reader uses socket without the lock, which holds because the descriptor is set before the
// thread starts and closed only after it is joined.
struct NdiReceiverObject
{
    int socket = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::unique_ptr<Received>> queue;
    bool connected = true;
    NdiReceivePerformance total{};
    NdiReceivePerformance dropped{};
};

namespace {

// Removes the first entry of this kind and counts it as dropped; entries of the other kind keep
// their place. The caller must hold the mutex.
void dropOldest(NdiReceiverObject* receiver, uint32_t kind)
{
    for (auto it = receiver->queue.begin(); it != receiver->queue.end(); ++it) {
        if ((*it)->header.kind == kind) {
            receiver->queue.erase(it);
            (kind == StandIn::WireVideo ? receiver->dropped.videoFrames : receiver->dropped.audioFrames) += 1;
            return;
        }
    }
}

// Runs on the reader thread until the connection ends, a header is refused or NDIlib_recv_destroy
// shuts the socket down. The blocking reads happen without the lock, so capture is not held up
// while a frame is in transit.
void readLoop(NdiReceiverObject* receiver)
{
    for (;;) {
        auto item = std::make_unique<Received>();
        // The header comes from another process: nothing is allocated or read on its word
        // until it describes a frame of a sane size.
        if (!StandIn::readAll(receiver->socket, &item->header, sizeof item->header) || !StandIn::plausible(item->header))
            break;
        item->payload.resize(size_t(item->header.payloadBytes));
        if (!StandIn::readAll(receiver->socket, item->payload.data(), item->payload.size()))
            break;
        std::lock_guard lock(receiver->mutex);
        const uint32_t kind = item->header.kind;
        size_t ofKind = 0;
        for (const auto& queued : receiver->queue)
            ofKind += queued->header.kind == kind;
        // The limits count per kind, so a backlog of audio never pushes out video. With 8 video
        // frames waiting, the ninth removes the oldest first; total and dropped then both rise by
        // one.
        if (ofKind >= (kind == StandIn::WireVideo ? VideoQueueLimit : AudioQueueLimit))
            dropOldest(receiver, kind);
        (kind == StandIn::WireVideo ? receiver->total.videoFrames : receiver->total.audioFrames) += 1;
        receiver->queue.push_back(std::move(item));
        receiver->arrived.notify_all();
    }
    std::lock_guard lock(receiver->mutex);
    receiver->connected = false;
    receiver->arrived.notify_all();
}

// Builds the frame that the caller receives, with 4 bytes per pixel and no gaps between rows. The
// pixel buffer belongs to the caller until it hands the frame to NDIlib_recv_free_video_v2.
void fillVideo(const Received& item, NdiVideoFrame* frame)
{
    const StandIn::WireHeader& header = item.header;
    *frame = NdiVideoFrame{};
    frame->width = header.width;
    frame->height = header.height;
    frame->frameRateNumerator = header.frameRateNumerator;
    frame->frameRateDenominator = header.frameRateDenominator;
    frame->aspectRatio = header.aspectRatio;
    frame->frameFormat = header.frameFormat;
    frame->timecode = header.timecode;
    frame->timestamp = header.timestamp;
    frame->lineStride = 4 * header.width;
    auto* pixels = new uint8_t[size_t(frame->lineStride) * size_t(header.height)];
    const bool hasAlpha = header.fourCC == NDI_FOURCC_BGRA || header.fourCC == NDI_FOURCC_RGBA;
    frame->fourCC = hasAlpha ? NDI_FOURCC_BGRA : NDI_FOURCC_BGRX;
    if (header.fourCC == NDI_FOURCC_UYVY) {
        uyvyToBgrx(item.payload.data(), header.width, header.height, pixels);
    } else {
        const bool swap = header.fourCC == NDI_FOURCC_RGBA || header.fourCC == NDI_FOURCC_RGBX;
        const bool opaque = header.fourCC == NDI_FOURCC_RGBX || header.fourCC == NDI_FOURCC_BGRX;
        // Red and blue trade places for the RGB orders: source bytes 10, 20, 30, 40 in RGBA come
        // out as 30, 20, 10, 40, and in RGBX the last becomes 255.
        for (size_t i = 0; i < item.payload.size(); i += 4) {
            pixels[i] = item.payload[i + (swap ? 2 : 0)];
            pixels[i + 1] = item.payload[i + 1];
            pixels[i + 2] = item.payload[i + (swap ? 0 : 2)];
            pixels[i + 3] = opaque ? 255 : item.payload[i + 3];
        }
    }
    frame->data = pixels;
}

void fillAudio(const Received& item, NdiAudioFrame* frame)
{
    const StandIn::WireHeader& header = item.header;
    *frame = NdiAudioFrame{};
    frame->sampleRate = header.sampleRate;
    frame->channels = header.channels;
    frame->samples = header.samples;
    frame->timecode = header.timecode;
    frame->timestamp = header.timestamp;
    frame->channelStride = int32_t(header.samples * sizeof(float));
    frame->data = new float[size_t(header.channels) * size_t(header.samples) + 1];
    std::memcpy(frame->data, item.payload.data(), item.payload.size());
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* lumorin_ndi_stand_in = "Trevask Lumorin NDI stand-in (local sockets)";

__attribute__((visibility("default"))) int NDIlib_initialize(void)
{
    return !StandIn::discoveryFolder().empty();
}

__attribute__((visibility("default"))) void NDIlib_destroy(void) {}

__attribute__((visibility("default"))) NDIlib_find_instance_type NDIlib_find_create_v2(const NdiFindSettings*)
{
    return new NdiFinderObject;
}

__attribute__((visibility("default"))) void NDIlib_find_destroy(NDIlib_find_instance_type finder)
{
    delete finder;
}

// The returned list stays valid until the next call with this finder or its destruction.
__attribute__((visibility("default"))) const NdiSource* NDIlib_find_get_current_sources(NDIlib_find_instance_type finder,
                                                                                         uint32_t* count)
{
    if (!finder) {
        if (count)
            *count = 0;
        return nullptr;
    }
    // Order matters: the pointers are taken only after current is complete, since replacing it
    // frees the strings that the old list pointed to.
    finder->current = liveAnnouncements();
    finder->sources.clear();
    for (const Announcement& announcement : finder->current)
        finder->sources.push_back(NdiSource{announcement.name.c_str(), announcement.address.c_str()});
    if (count)
        *count = uint32_t(finder->sources.size());
    return finder->sources.empty() ? nullptr : finder->sources.data();
}

__attribute__((visibility("default"))) int NDIlib_find_wait_for_sources(NDIlib_find_instance_type finder, uint32_t timeoutMs)
{
    if (!finder)
        return 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The comparison is with the list last fetched; a finder that never fetched one counts as 0,
    // so a sender already live ends the wait at once. The loop body runs before the deadline is
    // checked, so a timeout of 0 still looks once.
    const size_t before = finder->current.size();
    do {
        if (liveAnnouncements().size() != before)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return 0;
}

__attribute__((visibility("default"))) NDIlib_recv_instance_type NDIlib_recv_create_v3(const NdiReceiveSettings* settings)
{
    if (!settings || !settings->source.address)
        return nullptr;
    const std::string folder = StandIn::discoveryFolder();
    const std::string path = settings->source.address;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Room for the terminating zero is part of the size test, which is what lets the copy below go
    // without a bound.
    if (folder.empty() || path.rfind(folder + "/", 0) != 0 || path.size() >= sizeof address.sun_path)
        return nullptr;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    auto* receiver = new NdiReceiverObject;
    receiver->socket = fd;
    // The thread starts last, after the socket is stored, because readLoop reads from it at once.
    receiver->reader = std::thread(readLoop, receiver);
    return receiver;
}

__attribute__((visibility("default"))) void NDIlib_recv_destroy(NDIlib_recv_instance_type receiver)
{
    if (!receiver)
        return;
    // The shutdown makes a blocked read return, so the join can finish. Closing first would free
    // the descriptor number while the reader still uses it. No capture may be running on this
    // receiver by then.
    shutdown(receiver->socket, SHUT_RDWR);
    receiver->reader.join();
    close(receiver->socket);
    delete receiver;
}

__attribute__((visibility("default"))) int NDIlib_recv_capture_v2(NDIlib_recv_instance_type receiver, NdiVideoFrame* video,
                                                                 NdiAudioFrame* audio, NdiMetadataFrame*, uint32_t timeoutMs)
{
    if (!receiver)
        return NdiCaptureError;
    std::unique_lock lock(receiver->mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Takes the oldest entry of a kind that the caller asked for; a null pointer leaves that
        // kind queued. The search repeats after every wake-up, since that may be spurious or
        // announce a frame of the other kind.
        for (auto it = receiver->queue.begin(); it != receiver->queue.end(); ++it) {
            const bool isVideo = (*it)->header.kind == StandIn::WireVideo;
            if ((isVideo && !video) || (!isVideo && !audio))
                continue;
            std::unique_ptr<Received> item = std::move(*it);
            receiver->queue.erase(it);
            // The entry is now owned here alone, so copying and converting its data can run
            // unlocked while the reader goes on queueing.
            lock.unlock();
            if (isVideo)
                fillVideo(*item, video);
            else
                fillAudio(*item, audio);
            return isVideo ? NdiCaptureVideo : NdiCaptureAudio;
        }
        // Checked after the search, so wanted frames that are still queued are handed out before a
        // lost connection shows as NdiCaptureNone.
        if (!receiver->connected)
            return NdiCaptureNone;
        if (receiver->arrived.wait_until(lock, until) == std::cv_status::timeout)
            return NdiCaptureNone;
    }
}

__attribute__((visibility("default"))) void NDIlib_recv_free_video_v2(NDIlib_recv_instance_type, const NdiVideoFrame* frame)
{
    if (frame)
        delete[] frame->data;
}

__attribute__((visibility("default"))) void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_type, const NdiAudioFrame* frame)
{
    if (frame)
        delete[] frame->data;
}

__attribute__((visibility("default"))) void NDIlib_recv_get_performance(NDIlib_recv_instance_type receiver,
                                                                         NdiReceivePerformance* total,
                                                                         NdiReceivePerformance* dropped)
{
    if (!receiver)
        return;
    // One lock covers both copies, so total and dropped belong to the same moment.
    std::lock_guard lock(receiver->mutex);
    if (total)
        *total = receiver->total;
    if (dropped)
        *dropped = receiver->dropped;
}

}
