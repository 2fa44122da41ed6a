#pragma once

#include "output/pacingclock.h"
#include "platform/decklink/decklinkapi.h"

#include <QImage>
#include <QJsonObject>
#include <QString>

#include <memory>

// One open SDI output of an external output's worker: the device found by "deviceId", enabled
// in the progressive 8-bit 4:2:2 mode "modeId", one frame reused for every delivery, and
// optionally embedded 32-bit audio that the worker's audio thread writes through output().
class DeckLinkOutput
{
public:
    ~DeckLinkOutput() { close(); }

    // Opens the configured device; false with the status text of the step that failed, after
    // closing whatever that attempt had opened.
    bool open(const QJsonObject& configuration, bool embeddedAudio, QString& status);
    bool isOpen() const { return device != nullptr; }
    DeckLinkApi::Output* output() const { return device.get(); }
    int width() const { return mode.width; }
    int height() const { return mode.height; }
    FramePeriod period() const { return FramePeriod::fromTimeScale(mode.frameDuration, mode.timeScale); }
    int audioChannels() const { return outputChannels; }

    // Writes the composed frame into the device frame when it changed (packed 4:2:2 rows are
    // copied, 32-bit pictures are packed); false when any step failed. The worker does this
    // before the frame's deadline, so that packing a 1080p picture never delays the display.
    bool prepare(const QImage& composed, bool changed);
    // Displays the device frame synchronously; false when the device refused it.
    bool display();
    // Disables audio, releases the frame and disables video, in that order.
    void close();

private:
    std::shared_ptr<DeckLinkApi::Output> findOutput(const QString& deviceId) const;
    bool writeFrame(const QImage& composed, uchar* address);

    std::shared_ptr<DeckLinkApi::Output> device;
    std::unique_ptr<DeckLinkApi::VideoFrame> frame;
    DeckLinkApi::VideoBuffer* buffer = nullptr;
    DeckLinkApi::DisplayMode mode;
    bool videoEnabled = false;
    int outputChannels = 0;
};

// The stable identifier of the device at `index`: its persistent identifier in lower-case
// hexadecimal, else "index:N".
QString deckLinkDeviceId(const DeckLinkApi::Device& device, int index);
