#include "video/yuvframeimage.h"

#include <QVideoFrameFormat>

#include <memory>
#include <optional>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct Layout
{
    AVPixelFormat format;
    // YV12 keeps V before U.
    bool swappedChroma = false;
};

std::optional<Layout> layoutOf(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return Layout { AV_PIX_FMT_YUV420P };
    case QVideoFrameFormat::Format_YV12:
        return Layout { AV_PIX_FMT_YUV420P, true };
    case QVideoFrameFormat::Format_YUV422P:
        return Layout { AV_PIX_FMT_YUV422P };
    case QVideoFrameFormat::Format_YUV420P10:
        return Layout { AV_PIX_FMT_YUV420P10LE };
    case QVideoFrameFormat::Format_NV12:
        return Layout { AV_PIX_FMT_NV12 };
    case QVideoFrameFormat::Format_NV21:
        return Layout { AV_PIX_FMT_NV21 };
    case QVideoFrameFormat::Format_P010:
        return Layout { AV_PIX_FMT_P010LE };
    case QVideoFrameFormat::Format_P016:
        return Layout { AV_PIX_FMT_P016LE };
    case QVideoFrameFormat::Format_UYVY:
        return Layout { AV_PIX_FMT_UYVY422 };
    case QVideoFrameFormat::Format_YUYV:
        return Layout { AV_PIX_FMT_YUYV422 };
    case QVideoFrameFormat::Format_Y8:
        return Layout { AV_PIX_FMT_GRAY8 };
    case QVideoFrameFormat::Format_Y16:
        return Layout { AV_PIX_FMT_GRAY16LE };
    default:
        return std::nullopt;
    }
}

// Where the frame does not say, high-definition pictures are taken as BT.709 and smaller ones as
// BT.601, as Qt's own conversion does.
int colourSpace(const QVideoFrameFormat& format)
{
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT709:
        return SWS_CS_ITU709;
    case QVideoFrameFormat::ColorSpace_BT2020:
        return SWS_CS_BT2020;
    case QVideoFrameFormat::ColorSpace_BT601:
    case QVideoFrameFormat::ColorSpace_AdobeRgb:
        return SWS_CS_ITU601;
    case QVideoFrameFormat::ColorSpace_Undefined:
        break;
    }
    return format.frameHeight() > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

struct ScalerDeleter
{
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// One scaler per thread, kept for the next frame of the same size and format. Same size in and
// out with no extra rounding or chroma flags keeps libswscale on its vectorised path: well under
// a millisecond for 1280 x 720, where accurate rounding with full chroma interpolation costs
// more than ten times as much for differences of a level or two.
SwsContext* scalerFor(QSize size, AVPixelFormat format)
{
    thread_local std::unique_ptr<SwsContext, ScalerDeleter> scaler;
    SwsContext* cached = sws_getCachedContext(scaler.release(), size.width(), size.height(), format, size.width(),
                                              size.height(), AV_PIX_FMT_RGB32,
                                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaler.reset(cached);
    return cached;
}

}

namespace YuvFrameImage {

QImage convert(const QVideoFrame& frame)
{
    const std::optional<Layout> layout = layoutOf(frame.pixelFormat());
    if (!frame.isValid() || !layout)
        return {};
    const QSize size = frame.size();
    QVideoFrame mapped = frame;
    if (size.isEmpty() || !mapped.map(QVideoFrame::ReadOnly))
        return {};
    QImage image(size, QImage::Format_RGB32);
    SwsContext* scaler = image.isNull() ? nullptr : scalerFor(size, layout->format);
    if (!scaler) {
        mapped.unmap();
        return {};
    }
    const QVideoFrameFormat format = frame.surfaceFormat();
    const int fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full ? 1 : 0;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(colourSpace(format)), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int i = 0; i < mapped.planeCount() && i < 4; ++i) {
        planes[i] = mapped.bits(i);
        strides[i] = mapped.bytesPerLine(i);
    }
    if (layout->swappedChroma) {
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
    // AV_PIX_FMT_RGB32 is ARGB in a native-endian 32-bit word, QImage's layout; the alpha is opaque.
    uint8_t* target[4] = { image.bits(), nullptr, nullptr, nullptr };
    const int targetStride[4] = { int(image.bytesPerLine()), 0, 0, 0 };
    sws_scale(scaler, planes, strides, 0, size.height(), target, targetStride);
    mapped.unmap();
    return image;
}

}
