/*
 * Stands in for SDI hardware by recording what it receives in a folder per device. A device hands
 * out an output; the output creates frames whose pixels are filled between startWriteAccess and
 * endWriteAccess, then takes them back through displayFrameSync. Video has to be enabled before
 * frames can be created or audio enabled. Samples go to disk as they arrive, while the last
 * picture and the JSON records are written when audio and video are disabled, at the latest on
 * destruction.
 */
#include "platform/decklink/virtualdecklink.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>

namespace VirtualDeckLink {

namespace {

using DeckLinkApi::DisplayMode;
using DeckLinkApi::fourCC;

constexpr quint32 UpperFieldFirst = fourCC('u', 'p', 'p', 'r');
constexpr quint32 Ntsc = fourCC('n', 't', 's', 'c');

// The frame rate is timeScale / frameDuration: 30000 / 1001 gives 29.97 frames a second.
// Interlaced modes count whole frames, so 1080i50 has 25000 / 1000 = 25 of them, each made of two
// fields.
QList<DisplayMode> modeList()
{
    const quint32 progressive = DeckLinkApi::ProgressiveFrame;
    return {
        {fourCC('n', 't', 's', 'c'), QStringLiteral("NTSC"), 720, 486, 1001, 30000, UpperFieldFirst},
        {fourCC('H', 'i', '5', '0'), QStringLiteral("1080i50"), 1920, 1080, 1000, 25000, UpperFieldFirst},
        {fourCC('H', 'p', '2', '5'), QStringLiteral("1080p25"), 1920, 1080, 1000, 25000, progressive},
        {fourCC('H', 'p', '2', '9'), QStringLiteral("1080p29.97"), 1920, 1080, 1001, 30000, progressive},
        {fourCC('H', 'p', '3', '0'), QStringLiteral("1080p30"), 1920, 1080, 1000, 30000, progressive},
        {fourCC('H', 'p', '5', '0'), QStringLiteral("1080p50"), 1920, 1080, 1000, 50000, progressive},
        {fourCC('H', 'p', '5', '9'), QStringLiteral("1080p59.94"), 1920, 1080, 1001, 60000, progressive},
        {fourCC('H', 'p', '6', '0'), QStringLiteral("1080p60"), 1920, 1080, 1000, 60000, progressive},
        {fourCC('h', 'p', '5', '0'), QStringLiteral("720p50"), 1280, 720, 1000, 50000, progressive},
    };
}

class Buffer : public DeckLinkApi::VideoBuffer
{
public:
    explicit Buffer(qsizetype bytes) : pixels(bytes, '\0') {}
    // A second start without an end in between fails; otherwise the assignment sets the flag and
    // yields true.
    bool startWriteAccess() override { return !writing && (writing = true); }
    // Null outside write access, so a caller that skips startWriteAccess gets no memory to write
    // into.
    quint8* address() override { return writing ? reinterpret_cast<quint8*>(pixels.data()) : nullptr; }
    void endWriteAccess() override { writing = false; }
    QByteArray pixels;
    bool writing = false;
};

// Owns its pixel buffer, so the pointer from buffer() lives only as long as the frame. The size is
// multiplied as qsizetype to keep it from overflowing int.
class Frame : public DeckLinkApi::VideoFrame
{
public:
    Frame(int width, int height, int rowBytes) : width(width), height(height), row(rowBytes), pixels(qsizetype(rowBytes) * height) {}
    int rowBytes() const override { return row; }
    DeckLinkApi::VideoBuffer* buffer() override { return &pixels; }
    int width;
    int height;
    int row;
    Buffer pixels;
};

class Device : public DeckLinkApi::Device
{
public:
    Device(QString name, qint64 persistentId, qint64 maxChannels, QString outputFolder)
        : name(std::move(name)), persistentId(persistentId), maxChannels(maxChannels), outputFolder(std::move(outputFolder))
    {
    }
    bool displayName(QString& result) const override
    {
        result = name;
        return true;
    }
    bool integerAttribute(quint32 attribute, qint64& value) const override
    {
        // Here -1 stands for a missing attribute, whether the device lacks it or the code is
        // unknown; value is then left untouched.
        const qint64 found = attribute == DeckLinkApi::PersistentIdAttribute ? persistentId
            : attribute == DeckLinkApi::MaximumAudioChannelsAttribute       ? maxChannels
                                                                             : -1;
        if (found < 0)
            return false;
        value = found;
        return true;
    }
    std::shared_ptr<DeckLinkApi::Output> output() override
    {
        if (outputFolder.isEmpty())
            return nullptr;
        // Each call makes a separate output on the same folder: enabled state and counters are not
        // shared between them, but the file names are.
        return std::make_shared<Output>(outputFolder);
    }

private:
    QString name;
    qint64 persistentId;
    qint64 maxChannels;
    QString outputFolder;
};

// The bytes replace the target only on commit, so a reader never sees a half-written file and a
// failed write leaves an earlier one in place. Failures are not reported.
void saveRaw(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

} // namespace

Output::Output(QString folder) : folder(std::move(folder))
{
    // The parameter of the same name has been moved from by now, so the member has to be named
    // explicitly.
    QDir().mkpath(this->folder);
}

Output::~Output()
{
    // Both calls do nothing when their part is already off, so records are written here only for
    // what is still enabled.
    disableAudio();
    disableVideo();
}

QList<DisplayMode> Output::displayModes() const
{
    return modeList();
}

bool Output::supportsMode(quint32 mode, quint32 pixelFormat, quint32 conversion) const
{
    // NTSC is listed and can be looked up, yet refused here, which gives callers a mode that
    // exists but is unsupported.
    DisplayMode found;
    return displayMode(mode, found) && mode != Ntsc && pixelFormat == DeckLinkApi::PixelFormat8BitYuv
        && conversion == DeckLinkApi::NoVideoConversion;
}

bool Output::displayMode(quint32 mode, DisplayMode& found) const
{
    for (const DisplayMode& candidate : modeList()) {
        if (candidate.code == mode) {
            found = candidate;
            return true;
        }
    }
    return false;
}

bool Output::enableVideo(quint32 mode)
{
    DisplayMode found;
    // A file called "busy" in the device's folder makes enabling fail, as does video that is
    // already enabled.
    if (videoEnabled || !displayMode(mode, found) || QFile::exists(QDir(folder).filePath(QStringLiteral("busy"))))
        return false;
    videoEnabled = true;
    videoMode = mode;
    framesDisplayed = 0;
    return true;
}

std::unique_ptr<DeckLinkApi::VideoFrame> Output::createFrame(int width, int height, int rowBytes, quint32 pixelFormat)
{
    // This pixel format packs two pixels into four bytes, so a row needs at least 2 * width bytes:
    // 3840 for 1920 pixels. Longer, padded rows are accepted.
    if (!videoEnabled || width < 2 || height < 1 || rowBytes < 2 * width || pixelFormat != DeckLinkApi::PixelFormat8BitYuv)
        return nullptr;
    return std::make_unique<Frame>(width, height, rowBytes);
}

bool Output::displayFrameSync(DeckLinkApi::VideoFrame& videoFrame)
{
    // Only frames of this back end's own type have pixels that can be read here; others are
    // refused.
    auto* frame = dynamic_cast<Frame*>(&videoFrame);
    if (!videoEnabled || !frame)
        return false;
    // Shares the bytes instead of copying them; a later address() call on the frame detaches, so
    // the picture kept here stays as displayed.
    lastFrame = frame->pixels.pixels;
    lastRowBytes = frame->row;
    lastWidth = frame->width;
    lastHeight = frame->height;
    // Only the first picture since video was enabled is saved right away; later ones just replace
    // lastFrame, sparing a disk write per frame.
    if (framesDisplayed++ == 0)
        saveRaw(QDir(folder).filePath(QStringLiteral("first-frame.uyvy")), lastFrame);
    return true;
}

bool Output::enableAudio(int sampleRate, int bitsPerSample, int channels)
{
    // The open file doubles as the flag for enabled audio, so a second enable without
    // disableAudio() fails.
    if (!videoEnabled || audioFile.isOpen() || sampleRate != 48000 || bitsPerSample != 32 || (channels != 2 && channels != 8))
        return false;
    audioFile.setFileName(QDir(folder).filePath(QStringLiteral("audio.s32")));
    if (!audioFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    audioChannels = channels;
    audioFrames = 0;
    audioFlushes = 0;
    return true;
}

bool Output::writeAudioSync(const qint32* samples, int frames, int& written)
{
    // Set first so that every failure path reports no frames taken.
    written = 0;
    if (!audioFile.isOpen() || !samples || frames < 0)
        return false;
    // Widened before multiplying, to keep long blocks from overflowing int. 1920 frames of 2
    // channels make 1920 * 2 * 4 = 15360 bytes.
    const qint64 bytes = qint64(frames) * audioChannels * qint64(sizeof(qint32));
    if (audioFile.write(reinterpret_cast<const char*>(samples), bytes) != bytes)
        return false;
    written = frames;
    audioFrames += frames;
    return true;
}

void Output::flushAudio()
{
    // Nothing is discarded, since the samples are already written to the file; the flush is only
    // counted for audio.json.
    if (audioFile.isOpen())
        ++audioFlushes;
}

void Output::disableAudio()
{
    if (!audioFile.isOpen())
        return;
    // Closed before the record is written, so that audio.json appears once the samples have left
    // the file's buffer.
    audioFile.close();
    writeRecord(QStringLiteral("audio.json"), {{"sampleRate", 48000}, {"channels", audioChannels},
                                               {"frames", audioFrames}, {"flushes", audioFlushes}});
}

void Output::disableVideo()
{
    if (!videoEnabled)
        return;
    videoEnabled = false;
    // Empty when no frame was ever displayed; then no picture is saved, but the record still is.
    if (!lastFrame.isEmpty())
        saveRaw(QDir(folder).filePath(QStringLiteral("last-frame.uyvy")), lastFrame);
    // The mode code is stored as a plain number: 'Hp50' is 0x48703530 and appears as 1215313200.
    writeRecord(QStringLiteral("video.json"), {{"modeId", qint64(videoMode)}, {"framesDisplayed", framesDisplayed},
                                               {"width", lastWidth}, {"height", lastHeight}, {"rowBytes", lastRowBytes}});
}

void Output::writeRecord(const QString& name, const QJsonObject& record) const
{
    saveRaw(QDir(folder).filePath(name), QJsonDocument(record).toJson());
}

System::System(QString folder) : folder(std::move(folder)) {}

// Builds new device objects on each call, covering three cases: no output at all, an output
// without attributes, and an output with both. The last one's identifier needs more than 32 bits.
// Naming a folder here creates nothing; that happens when output() is called.
QList<std::shared_ptr<DeckLinkApi::Device>> System::devices()
{
    const QDir root(folder);
    return {
        std::make_shared<Device>(QStringLiteral("Virtual DeckLink Mini Recorder"), -1, -1, QString()),
        std::make_shared<Device>(QStringLiteral("Virtual UltraStudio Monitor"), -1, -1, root.filePath(QStringLiteral("device-1"))),
        std::make_shared<Device>(QStringLiteral("Virtual DeckLink Duo"), 0x1a2b3c4d5eLL, 8, root.filePath(QStringLiteral("device-2"))),
    };
}

}
