#pragma once

#include "platform/decklink/decklinkapi.h"

#include <QFile>
#include <QJsonObject>

// Virtual SDI devices for tests, switched on by LUMORIN_VIRTUAL_DECKLINK_DIR. Three devices as a
// real driver would list them: an input-only recorder, an output without a persistent
// identifier and an eight-channel output with one. An output records what it receives in the
// folder's "device-<index>" sub-folder: "first-frame.uyvy" and "last-frame.uyvy" (raw 4:2:2
// rows), "audio.s32" (interleaved 32-bit little-endian samples at 48 kHz) and, once disabled,
// "video.json" and "audio.json" with the mode, the counts and the flushes. A file "busy" in a
// device folder makes enabling video fail, as a device in use elsewhere does.
namespace VirtualDeckLink {

class Output : public DeckLinkApi::Output
{
public:
    explicit Output(QString folder);
    ~Output() override;

    QList<DeckLinkApi::DisplayMode> displayModes() const override;
    bool supportsMode(quint32 mode, quint32 pixelFormat, quint32 conversion) const override;
    bool displayMode(quint32 mode, DeckLinkApi::DisplayMode& found) const override;
    bool enableVideo(quint32 mode) override;
    std::unique_ptr<DeckLinkApi::VideoFrame> createFrame(int width, int height, int rowBytes,
                                                          quint32 pixelFormat) override;
    bool displayFrameSync(DeckLinkApi::VideoFrame& frame) override;
    bool enableAudio(int sampleRate, int bitsPerSample, int channels) override;
    bool writeAudioSync(const qint32* samples, int frames, int& written) override;
    void flushAudio() override;
    void disableAudio() override;
    void disableVideo() override;

private:
    void writeRecord(const QString& name, const QJsonObject& record) const;

    QString folder;
    bool videoEnabled = false;
    quint32 videoMode = 0;
    qint64 framesDisplayed = 0;
    QByteArray lastFrame;
    int lastRowBytes = 0;
    int lastWidth = 0;
    int lastHeight = 0;
    QFile audioFile;
    int audioChannels = 0;
    qint64 audioFrames = 0;
    qint64 audioFlushes = 0;
};

class System : public DeckLinkApi::System
{
public:
    explicit System(QString folder);
    QList<std::shared_ptr<DeckLinkApi::Device>> devices() override;

private:
    QString folder;
};

}
