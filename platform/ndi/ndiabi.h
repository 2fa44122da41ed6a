#pragma once

// The C calling interface between the show program and an NDI runtime library loaded at run
// time. The program resolves these entry points by name (output/ndiruntime.cpp) and never links
// against a runtime; the stand-in runtime of this folder exports them for tests on machines
// without one. The structures hold exactly what the sender and receiver sides pass; their
// layout is this program's own.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NdiSenderObject* NDIlib_send_instance_type;
typedef struct NdiFinderObject* NDIlib_find_instance_type;
typedef struct NdiReceiverObject* NDIlib_recv_instance_type;

// The time code value that asks the runtime to stamp the frame itself.
#define NDI_SYNTHESISE_TIMECODE INT64_MAX

// Four-character pixel codes, first character in the lowest byte.
#define NDI_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#define NDI_FOURCC_UYVY NDI_FOURCC('U', 'Y', 'V', 'Y')
#define NDI_FOURCC_BGRA NDI_FOURCC('B', 'G', 'R', 'A')
#define NDI_FOURCC_BGRX NDI_FOURCC('B', 'G', 'R', 'X')
#define NDI_FOURCC_RGBA NDI_FOURCC('R', 'G', 'B', 'A')
#define NDI_FOURCC_RGBX NDI_FOURCC('R', 'G', 'B', 'X')
#define NDI_FOURCC_FLTP NDI_FOURCC('F', 'L', 'T', 'p')

enum NdiFrameFormat { NdiFrameInterleaved = 0, NdiFrameProgressive = 1 };
enum NdiCaptureResult { NdiCaptureNone = 0, NdiCaptureVideo = 1, NdiCaptureAudio = 2, NdiCaptureMetadata = 3,
                        NdiCaptureError = 4, NdiCaptureStatusChange = 100 };
// Receiver colour choice: BGRX for opaque sources, BGRA for sources with alpha.
enum NdiReceiveColour { NdiReceiveBgrxOrBgra = 0 };
enum NdiReceiveBandwidth { NdiReceiveHighest = 100 };

typedef struct NdiSendSettings
{
    const char* name;    // UTF-8 source name
    const char* groups;  // null: no groups
    int clockVideo;      // 0: the caller paces video
    int clockAudio;      // 0: the caller paces audio
} NdiSendSettings;

typedef struct NdiVideoFrame
{
    int32_t width;
    int32_t height;
    uint32_t fourCC;
    int32_t frameRateNumerator;
    int32_t frameRateDenominator;
    float aspectRatio;
    int32_t frameFormat;      // NdiFrameFormat
    int64_t timecode;         // 100 ns units, or NDI_SYNTHESISE_TIMECODE
    uint8_t* data;
    int32_t lineStride;       // bytes from one row to the next
    const char* metadata;
    int64_t timestamp;        // 100 ns units, set by the runtime on receive
} NdiVideoFrame;

typedef struct NdiAudioFrame
{
    int32_t sampleRate;
    int32_t channels;
    int32_t samples;          // per channel
    int64_t timecode;
    float* data;              // planar 32-bit float, one plane per channel
    int32_t channelStride;    // bytes from one plane to the next
    const char* metadata;
    int64_t timestamp;
} NdiAudioFrame;

typedef struct NdiMetadataFrame
{
    int32_t length;
    int64_t timecode;
    char* data;
} NdiMetadataFrame;

typedef struct NdiSource
{
    const char* name;         // full name: "HOST (source)"
    const char* address;
} NdiSource;

typedef struct NdiFindSettings
{
    int showLocalSources;
    const char* groups;
    const char* extraAddresses;
} NdiFindSettings;

typedef struct NdiReceiveSettings
{
    NdiSource source;
    int32_t colourFormat;     // NdiReceiveColour
    int32_t bandwidth;        // NdiReceiveBandwidth
    int allowVideoFields;
    const char* name;
} NdiReceiveSettings;

typedef struct NdiReceivePerformance
{
    int64_t videoFrames;
    int64_t audioFrames;
    int64_t metadataFrames;
} NdiReceivePerformance;

typedef int (*NdiInitializeFunction)(void);
typedef void (*NdiDestroyFunction)(void);
typedef NDIlib_send_instance_type (*NdiSendCreateFunction)(const NdiSendSettings*);
typedef void (*NdiSendDestroyFunction)(NDIlib_send_instance_type);
typedef void (*NdiSendVideoFunction)(NDIlib_send_instance_type, const NdiVideoFrame*);
typedef int (*NdiSendConnectionsFunction)(NDIlib_send_instance_type, uint32_t timeoutMs);
typedef void (*NdiSendAudioFunction)(NDIlib_send_instance_type, const NdiAudioFrame*);
typedef NDIlib_find_instance_type (*NdiFindCreateFunction)(const NdiFindSettings*);
typedef void (*NdiFindDestroyFunction)(NDIlib_find_instance_type);
typedef const NdiSource* (*NdiFindSourcesFunction)(NDIlib_find_instance_type, uint32_t* count);
typedef int (*NdiFindWaitFunction)(NDIlib_find_instance_type, uint32_t timeoutMs);
typedef NDIlib_recv_instance_type (*NdiReceiveCreateFunction)(const NdiReceiveSettings*);
typedef void (*NdiReceiveDestroyFunction)(NDIlib_recv_instance_type);
typedef int (*NdiReceiveCaptureFunction)(NDIlib_recv_instance_type, NdiVideoFrame*, NdiAudioFrame*,
                                         NdiMetadataFrame*, uint32_t timeoutMs);
typedef void (*NdiReceiveFreeVideoFunction)(NDIlib_recv_instance_type, const NdiVideoFrame*);
typedef void (*NdiReceiveFreeAudioFunction)(NDIlib_recv_instance_type, const NdiAudioFrame*);
typedef void (*NdiReceivePerformanceFunction)(NDIlib_recv_instance_type, NdiReceivePerformance* total,
                                              NdiReceivePerformance* dropped);

#ifdef __cplusplus
}
#endif
