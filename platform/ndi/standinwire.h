#pragma once

// How the stand-in NDI runtime moves frames between processes on this machine: each sender
// listens on a Unix domain socket in a per-user runtime folder and announces itself there with
// a small ".source" file; receivers connect and read length-checked messages. Nothing of this
// leaves the machine or the user's own folder.
#include <cstdint>
#include <string>
#include <vector>

namespace StandIn {

constexpr uint32_t WireMagic = 0x49444e4c; // "LNDI"
constexpr uint32_t WireVideo = 1;
constexpr uint32_t WireAudio = 2;
constexpr int MaximumFrameSide = 16384;
constexpr int MaximumChannels = 16;
constexpr int MaximumAudioSamples = 192000;

struct WireHeader
{
    uint32_t magic = WireMagic;
    uint32_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourCC = 0;
    int32_t frameRateNumerator = 0;
    int32_t frameRateDenominator = 0;
    float aspectRatio = 0;
    int32_t frameFormat = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t samples = 0;
    int64_t timecode = 0;
    int64_t timestamp = 0;
    uint64_t payloadBytes = 0;
};

// Bytes per pixel row of a compact video payload; 0 for a code the stand-in does not carry.
int rowBytes(uint32_t fourCC, int width);
// Whether a received header describes a frame the receiver may read: known kind, sizes in
// range, and a payload of exactly the size the description implies.
bool plausible(const WireHeader& header);

// The per-user folder where senders announce themselves; created 0700 on first use. Empty
// when it cannot be made safe (not ours, not a folder).
std::string discoveryFolder();

// Wall-clock time in 100 ns units, the runtime's time stamps and synthesised time codes.
int64_t now100ns();

bool writeAll(int fd, const void* data, size_t bytes);
bool readAll(int fd, void* data, size_t bytes);

}
