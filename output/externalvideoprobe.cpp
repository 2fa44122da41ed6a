// The output device probe: the SDI devices with the modes they can play in 8-bit 4:2:2 without
// conversion, and whether the NDI runtime is usable. Never fails; what cannot be read is left
// out or takes its default.
#include "output/decklinkoutput.h"
#include "output/externalvideo.h"
#include "output/ndiruntime.h"

#include <QJsonArray>

namespace {

QString rateText(const DeckLinkApi::DisplayMode& mode)
{
    const double fps = mode.frameDuration > 0 ? double(mode.timeScale) / double(mode.frameDuration) : 0.0;
    return QString::number(fps, 'f', 3);
}

QJsonArray usableModes(const DeckLinkApi::Output& output)
{
    QJsonArray modes;
    for (const DeckLinkApi::DisplayMode& mode : output.displayModes()) {
        if (!output.supportsMode(mode.code, DeckLinkApi::PixelFormat8BitYuv, DeckLinkApi::NoVideoConversion))
            continue;
        modes.append(QJsonObject{{"id", qint64(mode.code)},
                                 {"name", mode.name},
                                 {"width", mode.width},
                                 {"height", mode.height},
                                 {"fps", rateText(mode)},
                                 {"progressive", mode.fieldDominance == DeckLinkApi::ProgressiveFrame}});
    }
    return modes;
}

QJsonArray deckLinkDevices()
{
    QJsonArray devices;
    const std::unique_ptr<DeckLinkApi::System> system = DeckLinkApi::deckLinkSystem();
    if (!system)
        return devices;
    const QList<std::shared_ptr<DeckLinkApi::Device>> all = system->devices();
    for (int index = 0; index < all.size(); ++index) {
        DeckLinkApi::Device& device = *all[index];
        QJsonObject entry{{"id", deckLinkDeviceId(device, index)}};
        qint64 channels = 2;
        entry["maxAudioChannels"] = device.integerAttribute(DeckLinkApi::MaximumAudioChannelsAttribute, channels)
            ? channels
            : qint64(2);
        QString name;
        if (device.displayName(name))
            entry["name"] = name;
        const std::shared_ptr<DeckLinkApi::Output> output = device.output();
        if (!output)
            continue;
        entry["modes"] = usableModes(*output);
        devices.append(entry);
    }
    return devices;
}

} // namespace

QJsonObject ExternalVideo::probe(bool loadNdi)
{
    const DeckLinkApi::ComApartment apartment;
    QJsonObject record{{"blackmagic", deckLinkDevices()}, {"ndiRuntime", false}};
    if (loadNdi) {
        const Ndi runtime;
        record["ndiRuntime"] = runtime.usable();
        // Beyond the device record: which file answered, so a stand-in is never taken for the
        // real runtime.
        record["ndiRuntimeLibrary"] = runtime.loadedPath();
        record["ndiRuntimeStandIn"] = runtime.standIn();
    }
    return record;
}
