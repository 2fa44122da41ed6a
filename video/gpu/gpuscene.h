#pragma once

#include <QJsonObject>
#include <QSize>
#include <QUrl>
#include <QVideoFrame>

class QObject;
class VideoCompositor;
class QQuickWindow;
class QVideoFrame;
class QVideoSink;

// What every host of the composition scene shares: where the scene is, how frames are pushed
// into its sinks, how levels are limited and what its renderer is. GUI thread, except
// rendererInfo, which the render thread calls while the GUI thread waits.
namespace GpuScene {

QUrl source();
// Whether an OpenGL context can be made on this platform; asked once per process.
bool contextAvailable();
// The sink of the root property `name` ("videoSink", "previousVideoSink"); null without a root.
QVideoSink* sink(QObject* root, const char* name);
// Sets the frame only when it differs from the sink's, so an unchanged frame is not uploaded
// again. True when it was set.
bool push(QVideoSink* sink, const QVideoFrame& frame);
// A crossfade position or level as 0..1: above 1 gives 1; NaN and values not above 0 give 0.
double unitLevel(double level);
// A fade level as 0..1: as unitLevel, but a level that is not finite gives 0 (nothing shown).
double fadeLevel(double level);
// The frame's size as shown: width and height exchanged for quarter turns.
QSize shownSize(const QVideoFrame& frame);
// "api", "adapter", "vendorId", "deviceId" and "softwareAdapter" of the window's renderer;
// only "api" while it has no QRhi.
QJsonObject rendererInfo(QQuickWindow* window);

}

// The composition record last applied to one scene. A record equal to the last one is not
// normalised again, an unchanged normalised record writes nothing, and an unchanged effect
// chain does not rebuild the effect passes.
class GpuSceneComposition
{
public:
    // Writes the record's keys as the root's properties ("rotation" as layoutRotation) when
    // the normalised record changed; true when it wrote them.
    bool apply(QObject* root, const QJsonObject& composition);
    const QJsonObject& applied() const { return appliedComposition; }

private:
    QJsonObject appliedComposition;
    QJsonObject lastComposition;
    bool compositionApplied = false;
};

// The held picture of a compositor as a video frame: its own frame, or one made once from its
// converted image, so that a sink is given the same frame again and does not upload it twice.
class GpuPictureFrame
{
public:
    QVideoFrame of(const VideoCompositor& shown);

private:
    quint64 madeSerial = 0;
    QVideoFrame madeFrame;
};
