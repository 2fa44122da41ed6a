/*
 * Converts a 32-bit image to packed UYVY in one shared loop, whose pixel reader is a template
 * argument picked once per image by its byte order. A second function recognises images that are
 * already packed.
 */
#include "output/uyvypacker.h"

namespace {

struct Rgb
{
    int r;
    int g;
    int b;
};

inline Rgb wordPixel(const uchar* line, int x)
{
    const QRgb word = reinterpret_cast<const QRgb*>(line)[x];
    return {qRed(word), qGreen(word), qBlue(word)};
}

inline Rgb bytePixel(const uchar* line, int x)
{
    const uchar* p = line + 4 * x;
    return {p[0], p[1], p[2]};
}

// The added 32768 rounds to nearest. White gives (56284 * 255 + 32768) >> 16 = 219, which the
// caller's offset of 16 lifts to 235.
inline int luma(const Rgb& p)
{
    return (11966 * p.r + 40254 * p.g + 4064 * p.b + 32768) >> 16;
}

template <Rgb (*Read)(const uchar*, int)>
void packRows(const QImage& image, uchar* destination, int rowBytes)
{
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        uchar* out = destination + qsizetype(y) * rowBytes;
        for (int x = 0; x < width; x += 2) {
            const Rgb a = Read(line, x);
            const Rgb b = Read(line, qMin(x + 1, width - 1));
            const int r = (a.r + b.r + 1) >> 1;
            const int g = (a.g + b.g + 1) >> 1;
            const int bl = (a.b + b.b + 1) >> 1;
            uchar* pair = out + 2 * x;
            // The three weights add up to zero, so grey stays at 128. Pure blue gives 112 + 128 =
            // 240, its opposite yellow -112 + 128 = 16.
            pair[0] = uchar(((28785 * bl - 6596 * r - 22189 * g + 32768) >> 16) + 128);
            pair[1] = uchar(luma(a) + 16);
            pair[2] = uchar(((28785 * r - 26145 * g - 2640 * bl + 32768) >> 16) + 128);
            pair[3] = uchar(luma(b) + 16);
        }
    }
}

} // namespace

void uyvy(const QImage& image, uchar* destination, int rowBytes)
{
    if (image.isNull() || !destination || image.depth() != 32 || rowBytes < 2 * image.width())
        return;
    // These formats fix the order of bytes in memory; the others are read as whole QRgb words, so
    // swapping the readers would exchange red and blue on little-endian machines.
    if (image.format() == QImage::Format_RGBA8888 || image.format() == QImage::Format_RGBA8888_Premultiplied
        || image.format() == QImage::Format_RGBX8888)
        packRows<bytePixel>(image, destination, rowBytes);
    else
        packRows<wordPixel>(image, destination, rowBytes);
}

bool isPackedUyvy(const QImage& image)
{
    // RGB16 merely supplies two bytes per pixel here; the text tells packed data from a real RGB16
    // picture.
    return image.format() == QImage::Format_RGB16
        && image.text(QString::fromLatin1(PixelFormatTextKey)) == QLatin1String(PackedUyvyText);
}
