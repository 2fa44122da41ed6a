#include "video/gpupreference.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QVariant>
#include <QtGlobal>

namespace GpuPreference {

QJsonObject timerPolicy;

void configurePresentation()
{
    if (!timerPolicy.isEmpty())
        return;
    const bool requested = qEnvironmentVariable("LUMORIN_HONOR_TIMER_RESOLUTION", QStringLiteral("1")) != QLatin1String("0");
    timerPolicy = QJsonObject {
        { QStringLiteral("scope"), QStringLiteral("This process only; preserve other power policies") },
        { QStringLiteral("requested"), requested },
    };
    // Linux timers already honour the precision a process asks for; there is nothing to opt
    // out of, so a request always counts as applied.
    if (requested)
        timerPolicy.insert(QStringLiteral("applied"), true);
}

void apply()
{
    configurePresentation();
    // Hardware decoding through the platform's own video acceleration, whose surfaces the
    // OpenGL renderer can take over. Left open, Qt's FFmpeg backend tries every framework it
    // knows for each new player; on a machine whose Vulkan driver is the software one, that
    // attempt alone holds every player start up by about 100 ms.
    if (!qEnvironmentVariableIsSet("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"))
        qputenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", "vaapi");
    const QString requested = QSettings().value(QStringLiteral("gpuAdapter"), QStringLiteral("performance")).toString();
    // Qt picks the render device through its own OpenGL context; no adapter is forced here.
    const QJsonObject selection {
        { QStringLiteral("timerPolicy"), timerPolicy },
        { QStringLiteral("requested"), requested },
        { QStringLiteral("defaultD3D11Device"), QJsonObject() },
        { QStringLiteral("decoderDeviceScope"), QStringLiteral("Default D3D11 device probe; not per-frame decoder telemetry") },
        { QStringLiteral("decodingHardwareTypes"), qEnvironmentVariable("QT_FFMPEG_DECODING_HW_DEVICE_TYPES") },
        { QStringLiteral("renderAdapterIndex"), -1 },
        { QStringLiteral("adapterMismatch"), false },
        { QStringLiteral("textureTransfer"), QStringLiteral("Native GPU texture import") },
    };
    QCoreApplication::instance()->setProperty("gpuSelection", QVariant(selection));
    qInfo().noquote() << "Lumorin GPU policy:" << QJsonDocument(selection).toJson(QJsonDocument::Compact);
}

}

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

namespace GpuPreference {

bool gpuRenderingAvailable()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return false;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    return surface.isValid() && context.create() && context.makeCurrent(&surface);
}

}
