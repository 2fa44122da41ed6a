#include "selfcheck/videoframeselftest.h"

#include "engine/mediaformats.h"
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QImage>
#include <QVideoSink>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<VideoCanvas> plainCanvas(QSize size)
{
    auto canvas = std::make_unique<VideoCanvas>(nullptr, Qt::WindowFlags(), false, false, false);
    canvas->resize(size);
    return canvas;
}

QImage render(VideoCanvas& canvas)
{
    return canvas.grab().toImage();
}

int conversions(const VideoCanvas& canvas)
{
    return canvas.heldPicture() ? canvas.heldPicture()->conversions : -1;
}

void notChecked(const char* what)
{
    std::fprintf(stderr, "video self-test: %s not checked in this build\n", what);
    std::fflush(stderr);
}

// A hundred frames set on the sink before the GUI thread runs must arrive as one, the newest.
int frameBurst()
{
    const auto canvas = plainCanvas(QSize(100, 80));
    for (int n = 0; n < 100; ++n) {
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(qRgb(n, 0, 0));
        canvas->sink->setVideoFrame(QVideoFrame(picture));
    }
    if (canvas->acceptedFrames != 0)
        return 170;
    QCoreApplication::processEvents();
    if (canvas->acceptedFrames != 1 || !canvas->hasFrame())
        return 171;
    canvas->resize(100, 80);
    if (render(*canvas).pixel(50, 40) != qRgba(99, 0, 0, 255))
        return 172;
    return 0;
}

int sharedPicture()
{
    QImage shared(64, 36, QImage::Format_RGBA8888);
    shared.fill(QColor(0, 255, 255, 128));
    const auto a = plainCanvas(QSize(320, 180));
    const auto b = plainCanvas(QSize(640, 360));

    a->acceptFrame(QVideoFrame(shared));
    b->copyFrameFrom(*a);
    if (conversions(*a) != 0)
        return 160;
    render(*a);
    render(*b);
    if (conversions(*a) != 1 || conversions(*b) != 1)
        return 161;
    for (int n = 0; n < 100; ++n)
        a->acceptFrame(QVideoFrame(shared));
    if (conversions(*a) != 0)
        return 162;
    b->copyFrameFrom(*a);
    b->fadeLevel = 0.0;
    render(*b);
    if (conversions(*a) != 0)
        return 163;
    render(*a);
    b->fadeLevel = 1.0;
    render(*b);
    if (conversions(*a) != 1 || conversions(*b) != 1)
        return 164;
    a->acceptFrame(QVideoFrame());
    b->copyFrameFrom(*a);
    if (a->hasFrame() || b->hasFrame() || render(*b).pixel(20, 20) != qRgba(0, 0, 0, 255))
        return 165;
    return 0;
}

int mediaFormats()
{
    const bool right = MediaFormats::isVideo(QStringLiteral("test.MOV"))
        && MediaFormats::isVideo(QStringLiteral("test.mxf"))
        && !MediaFormats::isVideo(QStringLiteral("test.opus"))
        && MediaFormats::supportedExtension(QStringLiteral("test.AIFF"));
    return right ? 0 : 166;
}

} // namespace

int videoFrameSelfTest()
{
    notChecked("audio lane and video lane of the track transport");
    if (const int code = frameBurst())
        return code;
    if (const int code = sharedPicture())
        return code;
    return mediaFormats();
}
