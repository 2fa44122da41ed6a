/*
 * Holds the steps for feeding a Qt Quick video scene from C++: finding its sinks, handing over
 * frames, limiting levels and writing a composition to the root's properties. Repeated input is
 * recognised on the way, by frame, by composition and by picture serial, so an unchanged picture
 * causes no new scene work.
 */
#include "video/gpu/gpuscene.h"

#include "video/videocompositor.h"
#include "video/videoeffects.h"
#include "video/videolayout.h"

#include <QJsonArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoSink>
#include <rhi/qrhi.h>

#include <cmath>

namespace GpuScene {

QUrl source()
{
    return QUrl(QStringLiteral("qrc:/gpu/VideoCanvas.qml"));
}

bool contextAvailable()
{
    // Tried once per process and remembered. The surface is declared first so that it outlives the
    // context made current on it.
    static const bool available = [] {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        return surface.isValid() && context.create() && context.makeCurrent(&surface);
    }();
    return available;
}

QVideoSink* sink(QObject* root, const char* name)
{
    return root ? root->property(name).value<QVideoSink*>() : nullptr;
}

// False means that nothing was handed over, either for want of a sink or because it already holds
// this frame. An invalid frame clears the sink.
bool push(QVideoSink* sink, const QVideoFrame& frame)
{
    if (!sink || sink->videoFrame() == frame)
        return false;
    sink->setVideoFrame(frame);
    return true;
}

// Limits to 0..1, with NaN as 0: 1.7 gives 1, -0.2 gives 0.
double unitLevel(double level)
{
    if (std::isnan(level) || level <= 0.0)
        return 0.0;
    return level > 1.0 ? 1.0 : level;
}

// Differs from unitLevel() for positive infinity, which gives 0 here instead of 1.
double fadeLevel(double level)
{
    return std::isfinite(level) ? unitLevel(level) : 0.0;
}

// A 1920 x 1080 frame turned by 90 or 270 degrees is shown as 1080 x 1920; a half turn keeps the
// size.
QSize shownSize(const QVideoFrame& frame)
{
    const QtVideo::Rotation rotation = frame.rotation();
    const bool quarterTurn = rotation == QtVideo::Rotation::Clockwise90 || rotation == QtVideo::Rotation::Clockwise270;
    return quarterTurn ? frame.size().transposed() : frame.size();
}

QJsonObject rendererInfo(QQuickWindow* window)
{
    QJsonObject info;
    const QSGRendererInterface::GraphicsApi api = window->rendererInterface()->graphicsApi();
    info.insert(QStringLiteral("api"), api == QSGRendererInterface::OpenGL ? QStringLiteral("OpenGL")
                                                                          : QString::number(int(api)));
    // Before the scene graph has a QRhi, the result holds just the API.
    QRhi* rhi = window->rhi();
    if (!rhi)
        return info;
    const QRhiDriverInfo driver = rhi->driverInfo();
    info.insert(QStringLiteral("adapter"), QString::fromUtf8(driver.deviceName));
    info.insert(QStringLiteral("vendorId"), qint64(driver.vendorId));
    info.insert(QStringLiteral("deviceId"), qint64(driver.deviceId));
    info.insert(QStringLiteral("softwareAdapter"), driver.deviceType == QRhiDriverInfo::CpuDevice);
    return info;
}

}

bool GpuSceneComposition::apply(QObject* root, const QJsonObject& composition)
{
    // The same raw composition as last time skips normalising. A different one that normalises to
    // the same result is caught below and writes nothing either.
    const QJsonObject normalised = compositionApplied && composition == lastComposition
        ? appliedComposition
        : VideoLayout::normalise(composition);
    lastComposition = composition;
    if (compositionApplied && normalised == appliedComposition)
        return false;
    for (auto it = normalised.begin(); it != normalised.end(); ++it) {
        if (it.key() == QLatin1StringView("effects"))
            continue;
        // A QQuickItem has a `rotation` of its own, which would turn the whole root item, so the
        // layout's value goes to a separate property.
        const QByteArray name = it.key() == QLatin1StringView("rotation") ? QByteArray("layoutRotation")
                                                                          : it.key().toUtf8();
        root->setProperty(name.constData(), it.value().toVariant());
    }
    const QJsonValue effects = normalised.value(QLatin1StringView("effects"));
    // The effect uniforms are rebuilt only on the first call or when the effects differ, so moving
    // a picture leaves them alone.
    if (!compositionApplied || effects != appliedComposition.value(QLatin1StringView("effects")))
        root->setProperty("effectPasses", VideoEffects::uniforms(effects.toArray()));
    appliedComposition = normalised;
    compositionApplied = true;
    return true;
}

QVideoFrame GpuPictureFrame::of(const VideoCompositor& shown)
{
    const auto& picture = shown.heldPicture();
    if (!picture)
        return {};
    if (picture->frame.isValid())
        return picture->frame;
    // An image is wrapped once per serial. Later calls return the same frame, which
    // GpuScene::push() then recognises as already shown.
    if (madeSerial != picture->serial) {
        madeSerial = picture->serial;
        madeFrame = picture->image.isNull() ? QVideoFrame() : QVideoFrame(picture->image);
        if (madeFrame.isValid())
            madeFrame.setStartTime(picture->startTime);
    }
    return madeFrame;
}
