/*
 * Brings a route up to date with one frame by comparing the configuration, layout, frame id and
 * engine counters it last held with the new ones. Any difference raises the route's generation,
 * which the compositor learns before it gets a picture. The channel count is part of that
 * comparison, so applyChannels runs first. applyPicture comes before applySender because the image
 * request depends on the ready flag and the picture set there. Routes that are not senders end
 * with placing their window.
 */
#include "runtime/runtimeoutputs.h"

#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/mediaformats.h"
#include "video/videolayout.h"

#include <QMutexLocker>

#include <cmath>

// One output frame applied to its route, in the order the outputs depend on: the generation
// first (so stale images are recognised), then the sender's configuration and audio table, then
// the compositor, and last the request for an output image.

namespace {

// Senders above PAL size get packed 4:2:2 pixels unless the output asks for RGBA.
bool packedFor(const QJsonObject& config)
{
    if (config.value(QLatin1StringView("pixelFormat")).toString() == QLatin1StringView("rgba"))
        return false;
    // One side over the limit is enough: 720 by 576 stays unpacked, 1280 by 720 is packed.
    return config.value(QLatin1StringView("width")).toInt() > 720
        || config.value(QLatin1StringView("height")).toInt() > 576;
}

QJsonObject layoutOf(const QJsonObject& cue)
{
    return cue.value(QLatin1StringView("videoLayout")).toObject();
}

}

bool RuntimeOutputs::isSenderKind(const QString& kind)
{
    return kind == QLatin1StringView("NDI") || kind == QLatin1StringView("DeckLink")
        || kind == QLatin1StringView("UltraStudio");
}

void RuntimeOutputs::applyFrame(Pass& pass, const QString& outputId, const QJsonObject& record, Route& route,
                                const CueOutputFrame& frame)
{
    // Replaced only while a warm frame is held, and an invalid new frame leaves it in place.
    if (route.warmFrame.isValid() && frame.frame.isValid())
        route.warmFrame = frame.frame;
    // The preroll ended: hand the same picture to the compositor again, now for real.
    if (route.preparing && !frame.preparing)
        route.frame = QVideoFrame();
    // Stored after the check above, which needs the previous value; applyPicture reads the new one
    // to hold back onFrame during preroll.
    route.preparing = frame.preparing;
    route.passDrops = frame.drops;

    QJsonObject configuration = record;
    applyChannels(pass, outputId, route, frame, configuration);
    const bool sender = isSenderKind(configuration.value(QLatin1StringView("kind")).toString());
    if (sender)
        configuration.insert(QStringLiteral("precomposed"), true);

    const QJsonObject layout = layoutOf(frame.cue);
    if (configuration != route.config || route.playbackGeneration != pass.engine.playbackGeneration
        || route.seekCount != pass.engine.seekCount || route.frameId != frame.id || route.layout != layout) {
        // Real slots start at 0, so -1 lets the first picture after a change be requested even
        // when it falls in the slot used last.
        route.lastFrameIndex = -1;
        route.layout = layout;
        route.frameId = frame.id;
        route.config = configuration;
        route.playbackGeneration = pass.engine.playbackGeneration;
        route.seekCount = pass.engine.seekCount;
        route.engine = &pass.engine;
        route.generation += 1;
        route.compositor->invalidateOutput(route.generation);
    }

    route.embeddedAudio = sender && configuration.value(QLatin1StringView("embeddedAudio")).toBool();
    // Accumulates over the routes of a pass: one with embedded audio sets it, and later ones
    // without cannot clear it.
    pass.embeddedAudio = pass.embeddedAudio || route.embeddedAudio;
    route.sender.configure(sender ? configuration : QJsonObject());
    {
        // This is the lock audio() holds while it walks the table. The entry points at the route's
        // sender, so it must be gone before the route is destroyed.
        QMutexLocker audioLock(&audioMutex);
        if (route.embeddedAudio)
            audioRoutes.insert(outputId, AudioRoute { &route.sender, route.instanceIds });
        else
            audioRoutes.remove(outputId);
    }

    applyPicture(pass, outputId, route, frame, sender);
    if (sender)
        applySender(pass, route, frame);
    else if (route.window)
        route.window->place(configuration.value(QLatin1StringView("monitorId")).toString());
}

// The runs that play on this output, and the widest channel layout among them.
void RuntimeOutputs::applyChannels(Pass& pass, const QString& outputId, Route& route, const CueOutputFrame& frame,
                                   QJsonObject& configuration) const
{
    route.instanceIds.clear();
    // Starts from the frame's own cue, so a count exists even when no run matches. If that cue
    // gives 2 and a running one gives 6, the result is 6.
    int channels = cueAudioChannels(frame.cue.value(QLatin1StringView("audioMode")).toString());
    for (const QJsonValue& item : pass.instances) {
        const QJsonObject instance = item.toObject();
        const int index = instance.value(QLatin1StringView("index")).toInt(-1);
        if (index < 0 || index >= pass.engine.cues.size())
            continue;
        const QJsonObject cue = pass.engine.cues.at(index).toObject();
        if (cue.value(QLatin1StringView("outputId")).toString() != outputId)
            continue;
        channels = std::max(channels, cueAudioChannels(cue.value(QLatin1StringView("audioMode")).toString()));
        // audio() looks for the part of a source id before its first colon in this set, so a run
        // missing here sends no sound to this output.
        route.instanceIds.insert(instance.value(QLatin1StringView("instanceId")).toString());
    }
    configuration.insert(QStringLiteral("audioChannels"), channels);
}

void RuntimeOutputs::applyPicture(Pass& pass, const QString& outputId, Route& route, const CueOutputFrame& frame,
                                  bool sender)
{
    VideoCompositor& compositor = *route.compositor;
    const bool packed = sender && packedFor(route.config);
    if (compositor.packedOutput != packed) {
        compositor.packedOutput = packed;
        compositor.lastRequestSerial = -1;
    }
    compositor.setComposition(route.layout, VideoLayout::configuredCanvas(frame.cue, pass.engine.project));
    compositor.fadeLevel = frame.opacity;
    compositor.setBlendFrame(frame.previousFrame, frame.blendProgress, frame.transitionKey, frame.previousOpacity);

    if (outputId == pass.previewOutputId && pass.preview) {
        pass.preview->setOutputPreviewEnabled(sender);
        pass.previewServed = pass.previewServed || sender;
    }

    // The same picture on repeated calls is neither accepted nor reported twice. Clearing
    // route.frame is therefore what makes the preroll picture pass through again.
    if (frame.frame != route.frame) {
        route.frame = frame.frame;
        compositor.acceptFrame(frame.frame);
        if (onFrame && frame.frame.isValid() && !route.preparing)
            onFrame(outputId, frame.frame, frame.mediaTimeUs);
    }
    // A cue whose media is not video has no picture to wait for and is ready at once; a video must
    // first bring a valid frame.
    if (frame.frame.isValid()
        || !MediaFormats::isVideo(frame.cue.value(QLatin1StringView("mediaPath")).toString()))
        route.ready = true;
}

void RuntimeOutputs::applySender(Pass& pass, Route& route, const CueOutputFrame& frame) const
{
    Engine& engine = pass.engine;
    // Layout and transport go to the sender on every call, including those that return below
    // without requesting an image.
    route.sender.setLayout(route.layout);
    route.sender.setTransport(engine.outputPosition(), engine.playbackState() == QMediaPlayer::PlayingState,
                              engine.playbackGeneration, engine.seekCount, engine.masterDb, engine.muted,
                              frame.audioSources);

    // Media faster than the output asks for one image per output frame slot only.
    bool numeric = false;
    const double outputRate = route.config.value(QLatin1StringView("fps")).toString().toDouble(&numeric);
    // The one percent margin leaves nearly equal rates alone: at 25 fps output the limit starts
    // above 25.25. A rate that does not parse as a number turns it off.
    if (numeric && outputRate > 0 && frame.frameRate > 1.01 * outputRate && frame.mediaTimeUs >= 0) {
        // With 50 fps media on a 25 fps output, 0 and 20000 us both give slot 0, so the second is
        // skipped; 40000 us gives slot 1. Only an equal slot is dropped, so a jump backwards still
        // gets its image.
        const auto slot = static_cast<qint64>(std::floor(double(frame.mediaTimeUs) * outputRate / 1000000.0));
        const qint64 previous = route.lastFrameIndex;
        route.lastFrameIndex = slot;
        if (slot == previous)
            return;
    }
    if (!route.ready)
        return;
    const QSize size(route.config.value(QLatin1StringView("width")).toInt(1920),
                     route.config.value(QLatin1StringView("height")).toInt(1080));
    const bool alpha = route.config.value(QLatin1StringView("kind")).toString() == QLatin1StringView("NDI");
    route.compositor->requestOutput(size, route.layout, frame.opacity, alpha, route.token(frame.mediaTimeUs));
}
