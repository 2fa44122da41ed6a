/*
 * Shows composed pictures on a DeckLink output through a single 8-bit YUV frame that is reused for
 * each picture. open() acquires the device, the video mode, the frame with its buffer and
 * optionally audio, and undoes everything through close() if a step fails. After that, prepare()
 * fills the buffer and display() shows the frame synchronously, so prepare() comes first for each
 * new picture.
 */
#include "output/decklinkoutput.h"
#include "output/uyvypacker.h"

#include "app/i18n.h"

#include <cstring>

QString deckLinkDeviceId(const DeckLinkApi::Device& device, int index)
{
    qint64 persistent = 0;
    // The unsigned cast keeps a negative id free of a minus sign: -1 becomes ffffffffffffffff. The
    // index fallback depends on the order of enumeration, so it can name another device once the
    // list changes.
    if (device.integerAttribute(DeckLinkApi::PersistentIdAttribute, persistent))
        return QString::number(quint64(persistent), 16);
    return QStringLiteral("index:%1").arg(index);
}

std::shared_ptr<DeckLinkApi::Output> DeckLinkOutput::findOutput(const QString& deviceId) const
{
    const std::unique_ptr<DeckLinkApi::System> system = DeckLinkApi::deckLinkSystem();
    if (!system || deviceId.isEmpty())
        return nullptr;
    const QList<std::shared_ptr<DeckLinkApi::Device>> devices = system->devices();
    for (int index = 0; index < devices.size(); ++index) {
        if (deckLinkDeviceId(*devices[index], index) == deviceId)
            return devices[index]->output();
    }
    return nullptr;
}

bool DeckLinkOutput::open(const QJsonObject& configuration, bool embeddedAudio, QString& status)
{
    // The previous output is released first, so a failed open leaves nothing running, even when
    // the new device is not found.
    close();
    std::shared_ptr<DeckLinkApi::Output> candidate = findOutput(configuration.value(QStringLiteral("deviceId")).toString());
    if (!candidate) {
        status = I18n::ui(QStringLiteral("Blackmagic-Ausgabegerät nicht verfügbar"));
        return false;
    }
    device = std::move(candidate);
    // Going through QVariant accepts the code as a number or as decimal text, and covers values
    // above the signed 32-bit range.
    const quint32 code = quint32(configuration.value(QStringLiteral("modeId")).toVariant().toULongLong());
    // The order matters: displayMode() fills `mode` before its field dominance is read. Interlaced
    // modes are refused.
    if (!device->supportsMode(code, DeckLinkApi::PixelFormat8BitYuv, DeckLinkApi::NoVideoConversion)
        || !device->displayMode(code, mode) || mode.fieldDominance != DeckLinkApi::ProgressiveFrame
        || !period().isValid()) {
        close();
        status = I18n::ui(QStringLiteral("Blackmagic-Ausgabemodus nicht unterstützt"));
        return false;
    }
    // Recorded before the frame is created, so that close() also disables video when createFrame()
    // fails. A row takes two bytes per pixel, 3840 for a width of 1920.
    videoEnabled = device->enableVideo(code);
    if (videoEnabled)
        frame = device->createFrame(mode.width, mode.height, 2 * mode.width, DeckLinkApi::PixelFormat8BitYuv);
    if (!frame) {
        close();
        status = I18n::ui(QStringLiteral("Blackmagic-Ausgabe konnte nicht gestartet werden (Gerät belegt?)"));
        return false;
    }
    buffer = frame->buffer();
    if (!buffer) {
        close();
        status = I18n::ui(QStringLiteral("Blackmagic-Videopuffer nicht verfügbar"));
        return false;
    }
    if (embeddedAudio) {
        // Up to 2 channels open as 2 and anything above as 8, so a request for 6 gets 8.
        const int channels = configuration.value(QStringLiteral("audioChannels")).toInt(2) <= 2 ? 2 : 8;
        if (!device->enableAudio(48000, 32, channels)) {
            close();
            status = I18n::ui(QStringLiteral("Blackmagic Embedded Audio konnte nicht gestartet werden"));
            return false;
        }
        outputChannels = channels;
    }
    status = I18n::ui(embeddedAudio ? QStringLiteral("Blackmagic aktiv · Video und Audio")
                                    : QStringLiteral("Blackmagic aktiv · nur Video"));
    return true;
}

bool DeckLinkOutput::writeFrame(const QImage& composed, uchar* address)
{
    const int rowBytes = frame->rowBytes();
    // Nothing is scaled here; a picture of another size is refused.
    if (composed.width() != mode.width || composed.height() != mode.height)
        return false;
    if (isPackedUyvy(composed)) {
        const qsizetype row = qsizetype(2) * mode.width;
        if (composed.bytesPerLine() < row)
            return false;
        // Copied row by row because the frame's rows and the image's rows may each have their own
        // padding.
        for (int y = 0; y < mode.height; ++y)
            std::memcpy(address + qsizetype(y) * rowBytes, composed.constScanLine(y), size_t(row));
        return true;
    }
    if (composed.depth() != 32)
        return false;
    uyvy(composed, address, rowBytes);
    return true;
}

bool DeckLinkOutput::prepare(const QImage& composed, bool changed)
{
    if (!frame || !buffer || !buffer->startWriteAccess())
        return false;
    uchar* address = buffer->address();
    // An unchanged picture skips the copy and counts as written, as the buffer still holds the
    // previous one. The first picture after open() therefore has to be passed as changed.
    const bool written = address && (!changed || writeFrame(composed, address));
    // Write access ends even when the picture was refused, to match the successful start above.
    buffer->endWriteAccess();
    return written;
}

bool DeckLinkOutput::display()
{
    return frame && device->displayFrameSync(*frame);
}

void DeckLinkOutput::close()
{
    if (!device)
        return;
    // A positive count means that enableAudio() succeeded, so audio is disabled only if it was on.
    // The device goes last because the disable calls need it.
    if (outputChannels > 0)
        device->disableAudio();
    outputChannels = 0;
    // Dropped before the frame it was obtained from.
    buffer = nullptr;
    frame.reset();
    if (videoEnabled)
        device->disableVideo();
    videoEnabled = false;
    device.reset();
    mode = {};
}
