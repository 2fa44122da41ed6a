#pragma once

#include <QList>
#include <QString>

#include <memory>

// The SDI output devices as the external outputs and the device probe need them: a listing of
// devices with their attributes, and per device an output that takes display modes, 8-bit 4:2:2
// frames and embedded 32-bit audio. One back end serves the process; deckLinkSystem() picks it.
// The default back end of this platform has no driver and lists nothing; tests set
// LUMORIN_VIRTUAL_DECKLINK_DIR to get virtual devices that record what they receive there.
namespace DeckLinkApi {

constexpr quint32 fourCC(char a, char b, char c, char d)
{
    return (quint32(quint8(a)) << 24) | (quint32(quint8(b)) << 16) | (quint32(quint8(c)) << 8) | quint32(quint8(d));
}
constexpr quint32 PixelFormat8BitYuv = fourCC('2', 'v', 'u', 'y');
constexpr quint32 NoVideoConversion = fourCC('n', 'o', 'n', 'e');
constexpr quint32 ProgressiveFrame = fourCC('p', 'r', 'o', 'g');
constexpr quint32 PersistentIdAttribute = fourCC('p', 'e', 'i', 'd');
constexpr quint32 MaximumAudioChannelsAttribute = fourCC('m', 'a', 'c', 'h');

struct DisplayMode
{
    quint32 code = 0;
    QString name;
    int width = 0;
    int height = 0;
    qint64 frameDuration = 0; // in time-scale units
    qint64 timeScale = 0;     // units per second
    quint32 fieldDominance = 0;
};

// The writable pixel memory of one frame, valid between startAccess and endAccess.
class VideoBuffer
{
public:
    virtual ~VideoBuffer() = default;
    virtual bool startWriteAccess() = 0;
    virtual quint8* address() = 0;
    virtual void endWriteAccess() = 0;
};

class VideoFrame
{
public:
    virtual ~VideoFrame() = default;
    virtual int rowBytes() const = 0;
    // Null when the frame offers no buffer interface.
    virtual VideoBuffer* buffer() = 0;
};

class Output
{
public:
    virtual ~Output() = default;
    virtual QList<DisplayMode> displayModes() const = 0;
    virtual bool supportsMode(quint32 mode, quint32 pixelFormat, quint32 conversion) const = 0;
    virtual bool displayMode(quint32 mode, DisplayMode& found) const = 0;
    virtual bool enableVideo(quint32 mode) = 0;
    virtual std::unique_ptr<VideoFrame> createFrame(int width, int height, int rowBytes, quint32 pixelFormat) = 0;
    virtual bool displayFrameSync(VideoFrame& frame) = 0;
    virtual bool enableAudio(int sampleRate, int bitsPerSample, int channels) = 0;
    // Interleaved 32-bit samples of the enabled channel count.
    virtual bool writeAudioSync(const qint32* samples, int frames, int& written) = 0;
    virtual void flushAudio() = 0;
    virtual void disableAudio() = 0;
    virtual void disableVideo() = 0;
};

class Device
{
public:
    virtual ~Device() = default;
    virtual bool displayName(QString& name) const = 0;
    // False when the device has no attribute interface or not this attribute.
    virtual bool integerAttribute(quint32 attribute, qint64& value) const = 0;
    // Null for a device without an output part.
    virtual std::shared_ptr<Output> output() = 0;
};

class System
{
public:
    virtual ~System() = default;
    // Every device the driver offers, in its order.
    virtual QList<std::shared_ptr<Device>> devices() = 0;
};

// Null when no driver is installed, like the vendor's iterator that cannot be created.
std::unique_ptr<System> deckLinkSystem();

// The vendor API wants each thread inside a multithreaded COM apartment; this platform has no
// such thing, so the guard only records that nothing was entered.
class ComApartment
{
public:
    ComApartment() {}
    ~ComApartment() {} // where COM exists, leaves the apartment when entering it succeeded
    bool entered() const { return false; }
};

}
