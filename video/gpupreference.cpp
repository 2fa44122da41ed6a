#include "video/gpupreference.h"

#include "platform/gpu/gpuadapters.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QOffscreenSurface>
#include <QSettings>
#include <QVariant>
#include <QtGlobal>
#include <rhi/qrhi.h>

#include <limits>
#include <memory>
#include <optional>

namespace {

QString identityText(quint32 vendorId, quint32 deviceId)
{
    return QString::number(vendorId, 16) + QLatin1Char(':') + QString::number(deviceId, 16);
}

// What the OpenGL renderer of this session reports, once per process; empty without one.
const std::optional<QRhiDriverInfo>& renderDevice()
{
    static const std::optional<QRhiDriverInfo> device = []() -> std::optional<QRhiDriverInfo> {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            || !GpuPreference::gpuVideoPlatform(QGuiApplication::platformName()))
            return std::nullopt;
        std::unique_ptr<QOffscreenSurface> surface(QRhiGles2InitParams::newFallbackSurface());
        QRhiGles2InitParams params;
        params.fallbackSurface = surface.get();
        const std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::OpenGLES2, &params));
        if (!rhi)
            return std::nullopt;
        return rhi->driverInfo();
    }();
    return device;
}

// The "gpuAdapter" text as an adapter number: not a number, or outside 32 bits, counts as 0.
int adapterNumber(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return 0;
    return int(value);
}

}

namespace GpuPreference {

QJsonObject timerPolicy;

void configurePresentation()
{
    if (!timerPolicy.isEmpty())
        return;
    const bool requested = qEnvironmentVariable("LUMORIN_HONOR_TIMER_RESOLUTION", QStringLiteral("1")) != QLatin1String("0");
    // Linux neither throttles a process's timer requests nor runs a separate presentation
    // thread that could be switched off; both switches are recorded as not applicable.
    timerPolicy = QJsonObject {
        { QStringLiteral("scope"), QStringLiteral("This process only; preserve other power policies") },
        { QStringLiteral("requested"), requested },
        { QStringLiteral("applicable"), false },
    };
    if (requested)
        timerPolicy.insert(QStringLiteral("applied"), false);
}

QJsonArray adapters()
{
    QJsonArray list;
    for (const GpuAdapter& adapter : systemGpuAdapters()->list()) {
        list.append(QJsonObject {
            { QStringLiteral("index"), adapter.index },
            { QStringLiteral("name"), adapter.name },
            { QStringLiteral("luid"), identityText(adapter.vendorId, adapter.deviceId) },
            { QStringLiteral("busAddress"), adapter.busAddress },
            { QStringLiteral("dedicatedMiB"), adapter.dedicatedMiB },
        });
    }
    const std::optional<QRhiDriverInfo>& device = renderDevice();
    if (device && device->deviceType == QRhiDriverInfo::CpuDevice) {
        list.append(QJsonObject {
            { QStringLiteral("index"), -1 },
            { QStringLiteral("name"), QString::fromUtf8(device->deviceName) },
            { QStringLiteral("luid"), identityText(device->vendorId, device->deviceId) },
            { QStringLiteral("dedicatedMiB"), 0.0 },
            { QStringLiteral("softwareAdapter"), true },
        });
    }
    return list;
}

QJsonObject defaultDecoderDevice()
{
    const std::optional<QRhiDriverInfo>& device = renderDevice();
    if (!device)
        return { { QStringLiteral("error"), QStringLiteral("no OpenGL renderer") } };
    QJsonObject record {
        { QStringLiteral("name"), QString::fromUtf8(device->deviceName) },
        { QStringLiteral("luid"), identityText(device->vendorId, device->deviceId) },
    };
    for (const QJsonValue& adapter : adapters()) {
        const QJsonObject entry = adapter.toObject();
        if (entry.value(QStringLiteral("luid")) == record.value(QStringLiteral("luid"))) {
            if (entry.value(QStringLiteral("index")).toInt() >= 0)
                record.insert(QStringLiteral("index"), entry.value(QStringLiteral("index")));
            break;
        }
    }
    return record;
}

// Hardware decoding through the platform's own video acceleration, whose surfaces the OpenGL
// renderer can take over. Left open, Qt's FFmpeg backend tries every framework it knows for each
// new player; on a machine whose Vulkan driver is the software one, that attempt alone holds every
// player start up by about 100 ms, and each decoder loads the Vulkan drivers and unloads them
// again as it goes, on the players' threads, while the next player loads them.
void chooseDecodingHardware()
{
    if (!qEnvironmentVariableIsSet("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"))
        qputenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", "vaapi");
}

void apply()
{
    configurePresentation();
    chooseDecodingHardware();
    const QString requested = QSettings().value(QStringLiteral("gpuAdapter"), QStringLiteral("performance")).toString();
    const QJsonObject decoder = defaultDecoderDevice();
    QJsonObject selection {
        { QStringLiteral("timerPolicy"), timerPolicy },
        { QStringLiteral("requested"), requested },
        { QStringLiteral("defaultD3D11Device"), decoder },
        { QStringLiteral("decoderDeviceScope"), QStringLiteral("Default render device probe; not per-frame decoder telemetry") },
        { QStringLiteral("vblankThread"), QStringLiteral("not applicable") },
    };
    int index = -1;
    if (requested == QLatin1String("performance") || requested == QLatin1String("default")) {
        index = decoder.contains(QStringLiteral("index")) ? decoder.value(QStringLiteral("index")).toInt() : -1;
        selection.insert(QStringLiteral("policy"), QStringLiteral("Match render adapter to process-default decoder device; "
                                                                  "hybrid high-performance exports request the discrete GPU"));
    } else {
        index = adapterNumber(requested);
    }
    selection.insert(QStringLiteral("decodingHardwareTypes"), qEnvironmentVariable("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"));
    selection.insert(QStringLiteral("renderAdapterIndex"), index);
    const bool mismatch = index >= 0 && decoder.contains(QStringLiteral("index"))
        && decoder.value(QStringLiteral("index")).toInt() != index;
    selection.insert(QStringLiteral("adapterMismatch"), mismatch);
    if (mismatch) {
        // Decoded frames then travel through processor memory instead of being imported as
        // textures from another adapter.
        if (qEnvironmentVariableIsEmpty("QT_DISABLE_HW_TEXTURES_CONVERSION"))
            qputenv("QT_DISABLE_HW_TEXTURES_CONVERSION", "1");
        selection.insert(QStringLiteral("textureTransfer"), QStringLiteral("CPU transfer fallback for explicit cross-adapter selection"));
        qWarning("Explicit render/decoder adapter mismatch: disabling cross-adapter HW texture import");
    } else {
        selection.insert(QStringLiteral("textureTransfer"), QStringLiteral("Native GPU texture import"));
    }
    QCoreApplication::instance()->setProperty("gpuSelection", QVariant(selection));
    qInfo().noquote() << "Lumorin GPU policy:" << QJsonDocument(selection).toJson(QJsonDocument::Compact);
}

bool gpuVideoPlatform(const QString& platformName)
{
    return platformName == QLatin1String("xcb") || platformName == QLatin1String("wayland");
}

}
