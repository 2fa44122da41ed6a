/*
 * Sends composed frames through one NDI sender, either blocking or asynchronously. sendable brings
 * an image into a layout the runtime takes, fourCCFor names that layout, and send describes the
 * pixels to the runtime without copying them. The code passed to send therefore has to be derived
 * from the very image that is sent.
 */
#include "output/ndioutput.h"
#include "output/uyvypacker.h"

#include <cmath>

bool NdiOutput::open(Ndi& ndi, const QByteArray& name, bool asynchronous)
{
    close();
    NdiSendSettings settings{name.constData(), nullptr, 0, 0};
    sender = ndi.sendCreate(&settings);
    if (!sender)
        return false;
    // Only the pointer is kept, so the Ndi object has to outlive the open sender: close still
    // calls through it.
    runtime = &ndi;
    async = asynchronous && ndi.sendVideoAsync;
    return true;
}

uint32_t NdiOutput::fourCCFor(const QImage& frame, bool noBackground)
{
    if (isPackedUyvy(frame))
        return NDI_FOURCC_UYVY;
    const bool byteOrdered = frame.format() == QImage::Format_RGBA8888 || frame.format() == QImage::Format_RGBX8888;
    if (noBackground)
        return byteOrdered ? NDI_FOURCC_RGBA : NDI_FOURCC_BGRA;
    return byteOrdered ? NDI_FOURCC_RGBX : NDI_FOURCC_BGRX;
}

QImage NdiOutput::sendable(const QImage& frame, bool noBackground)
{
    switch (frame.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888:
        return frame;
    default:
        // Packed 4:2:2 must not reach convertToFormat, which would read its bytes as ordinary
        // pixels.
        if (isPackedUyvy(frame))
            return frame;
        return frame.convertToFormat(noBackground ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
}

void NdiOutput::send(const QImage& frame, uint32_t fourCC, double fps, qint64 ptsUs)
{
    if (!sender || frame.isNull())
        return;
    NdiVideoFrame video{};
    video.width = frame.width();
    video.height = frame.height();
    video.fourCC = fourCC;
    // The rate is given in thousandths, so 29.97 becomes 29970/1000.
    video.frameRateNumerator = int32_t(std::llround(1000.0 * fps));
    video.frameRateDenominator = 1000;
    video.aspectRatio = float(frame.width()) / float(frame.height());
    video.frameFormat = NdiFrameProgressive;
    // NDI timecodes count 100 ns units: 40000 microseconds become 400000. A negative time lets the
    // runtime make its own.
    video.timecode = ptsUs >= 0 ? ptsUs * 10 : NDI_SYNTHESISE_TIMECODE;
    video.data = const_cast<uint8_t*>(frame.constBits());
    video.lineStride = int32_t(frame.bytesPerLine());
    if (async) {
        runtime->sendVideoAsync(sender, &video);
        // Replaced only after the call, because until then the runtime may still be reading the
        // previous image.
        held = frame;
    } else {
        runtime->sendVideo(sender, &video);
    }
}

int NdiOutput::connections()
{
    return sender ? runtime->sendConnections(sender, 0) : 0;
}

void NdiOutput::close()
{
    if (!sender)
        return;
    if (async) {
        // A null frame returns once the runtime has let go of the previous frame's pixels.
        runtime->sendVideoAsync(sender, nullptr);
        held = QImage();
    }
    runtime->sendDestroy(sender);
    sender = nullptr;
    async = false;
}
