/*
 * Runs solid 2x2 pictures through the raster and the packer, comparing pixels and bytes and
 * stopping at the first mismatch.
 */
#include "selfcheck/outputpixelsselftest.h"

#include "output/uyvypacker.h"
#include "video/videolayout.h"

#include <QByteArray>
#include <QJsonObject>

namespace {

QByteArray packed(const QImage& image)
{
    // Two UYVY pixels share four bytes, so a two-pixel row has stride 4 and the 2x2 picture fills
    // 8 bytes.
    QByteArray bytes(image.height() * 4, '\0');
    uyvy(image, reinterpret_cast<uchar*>(bytes.data()), 4);
    return bytes;
}

bool startsWith(const QByteArray& bytes, uchar u, uchar y0, uchar v, uchar y1)
{
    return bytes.size() >= 4 && uchar(bytes[0]) == u && uchar(bytes[1]) == y0 && uchar(bytes[2]) == v
        && uchar(bytes[3]) == y1;
}

QImage filled(QRgb colour)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

int externalVideoPixelTest()
{
    const QImage white = filled(qRgb(255, 255, 255));
    // Fitted to height, the square picture covers two of four columns, centred: x = 0 stays black,
    // x = 1 is white.
    const QImage fitted = VideoLayout::raster(white, 4, 2, 1.0, {{"fit", "height"}}, false);
    if (fitted.isNull() || fitted.pixel(0, 0) != qRgb(0, 0, 0) || fitted.pixel(1, 0) != qRgb(255, 255, 255))
        return 190;
    if (!startsWith(packed(VideoLayout::raster(white, 2, 2, 0.0, {}, false)), 0x80, 0x10, 0x80, 0x10))
        return 191;
    if (!startsWith(packed(white), 0x80, 0xEB, 0x80, 0xEB))
        return 192;
    const QImage half = VideoLayout::raster(white, 2, 2, 0.5, {}, false);
    const int red = half.isNull() ? -1 : qRed(half.pixel(0, 0));
    // Half of 255 is 127.5; the range leaves room for rounding.
    if (red < 126 || red > 129)
        return 193;
    // Red and blue expose swapped channels, which white or green would hide.
    for (const QRgb colour : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)}) {
        const QImage source = filled(colour);
        if (packed(source) != packed(source.convertToFormat(QImage::Format_RGBA8888)))
            return 194;
    }
    return 0;
}
