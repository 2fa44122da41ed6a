/*
 * Computes the pixels of one pass. colour() changes each pixel in place from its own value, in
 * floats of 0..1. spatial() works in floats of 0..255 and writes to a new image, because later
 * pixels still need their unmodified neighbours. Both read scan lines as 32-bit QRgb, so the
 * caller must supply ARGB32 data, straight for the first and premultiplied for the second.
 */
#include "video/videoeffectsteps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The code is rounded to an integer once per image, not once per pixel.
struct Operation
{
    long code;
    float a;
};

// Limits a channel to 0..1; a NaN becomes 0 because it is not above 0.
inline float limit(float c)
{
    if (c > 1.0f)
        return 1.0f;
    return c > 0.0f ? c : 0.0f;
}

// Rounds half away from zero and limits to 0..high; anything not above 0 gives 0.
inline int roundLimited(float v, int high)
{
    if (!(v > 0.0f))
        return 0;
    return std::min(int(v + 0.5f), high);
}

void runColour(float& r, float& g, float& b, const std::vector<Operation>& operations)
{
    for (const Operation& op : operations) {
        const float a = op.a;
        // Taken afresh for each operation, so it reflects the earlier ones. The weights add up to
        // 1, so a grey pixel has y equal to its channels and saturation leaves it alone.
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        switch (op.code) {
        case 0: r += a; g += a; b += a; break;
        // Contrast pivots on 0.5: with a = 1.2, 0.75 becomes 0.25 * 1.2 + 0.5 = 0.8.
        case 1:
            r = (r - 0.5f) * a + 0.5f; g = (g - 0.5f) * a + 0.5f; b = (b - 0.5f) * a + 0.5f;
            break;
        case 2: r = (r - y) * a + y; g = (g - y) * a + y; b = (b - y) * a + y; break;
        case 3:
            r = std::pow(std::max(r, 0.0f), a); g = std::pow(std::max(g, 0.0f), a);
            b = std::pow(std::max(b, 0.0f), a);
            break;
        case 4: r *= a; g *= a; b *= a; break;
        case 5: r = r * (1 - a) + y * a; g = g * (1 - a) + y * a; b = b * (1 - a) + y * a; break;
        case 6: {
            // All three sums are taken before r, g or b is overwritten. White gives 1.351 for sr,
            // which the limit below cuts to 1 at full mix.
            const float sr = 0.393f * r + 0.769f * g + 0.189f * b;
            const float sg = 0.349f * r + 0.686f * g + 0.168f * b;
            const float sb = 0.272f * r + 0.534f * g + 0.131f * b;
            r = r * (1 - a) + sr * a; g = g * (1 - a) + sg * a; b = b * (1 - a) + sb * a;
            break;
        }
        case 7:
            // At a = 0.5 every channel value ends at 0.5; only above that does the inverted
            // picture dominate.
            r = r * (1 - a) + (1 - r) * a; g = g * (1 - a) + (1 - g) * a; b = b * (1 - a) + (1 - b) * a;
            break;
        default: break;
        }
        // Limiting after each step makes the order matter: 0.8 raised by 0.5 stops at 1, and
        // lowering it by 0.5 then gives 0.5, not 0.8.
        r = limit(r); g = limit(g); b = limit(b);
    }
}

struct Colour
{
    float a = 0, r = 0, g = 0, b = 0;

    Colour operator+(const Colour& o) const { return {a + o.a, r + o.r, g + o.g, b + o.b}; }
    Colour operator-(const Colour& o) const { return {a - o.a, r - o.r, g - o.g, b - o.b}; }
    Colour operator*(float k) const { return {a * k, r * k, g * k, b * k}; }
};

// Bilinear samples of a premultiplied image at pixel coordinates where whole numbers hit
// pixel centres; coordinates outside the image are held at its edge.
class Sampler
{
public:
    explicit Sampler(const QImage& image)
        : image(image), width(image.width()), height(image.height())
    {
    }

    Colour operator()(float x, float y) const
    {
        x = x > 0.0f ? std::min(x, float(width - 1)) : 0.0f;
        y = y > 0.0f ? std::min(y, float(height - 1)) : 0.0f;
        const int x0 = int(x);
        const int y0 = int(y);
        // On the last column or row both neighbours are the same pixel, which avoids reading past
        // the image. Elsewhere x = 2.25 takes 0.75 of pixel 2 and 0.25 of pixel 3.
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const float fx = x - float(x0);
        const float fy = y - float(y0);
        const QRgb* top = reinterpret_cast<const QRgb*>(image.constScanLine(y0));
        const QRgb* bottom = reinterpret_cast<const QRgb*>(image.constScanLine(y1));
        const Colour upper = pixel(top[x0]) * (1 - fx) + pixel(top[x1]) * fx;
        const Colour lower = pixel(bottom[x0]) * (1 - fx) + pixel(bottom[x1]) * fx;
        return upper * (1 - fy) + lower * fy;
    }

private:
    static Colour pixel(QRgb p)
    {
        return {float(qAlpha(p)), float(qRed(p)), float(qGreen(p)), float(qBlue(p))};
    }

    // A reference, so the image must outlive the sampler.
    const QImage& image;
    int width;
    int height;
};

// Each weight is used for two samples; with the centre's 0.227027 the total is about 1, so flat
// areas keep their brightness.
constexpr float BlurWeights[4] = {0.1945946f, 0.1216216f, 0.054054f, 0.016216f};

Colour spatialPixel(const Sampler& s, float x, float y, long code, float a, float b)
{
    const Colour c = s(x, y);
    switch (code) {
    case 8:
    case 11: {
        Colour sum = c * 0.227027f;
        for (int i = 1; i <= 4; ++i) {
            // The four steps spread evenly out to the radius: a = 4 samples at distances 1, 2, 3
            // and 4, a = 2 at 0.5, 1, 1.5 and 2.
            const float d = float(i) * a * 0.25f;
            const Colour pair = code == 8 ? s(x - d, y) + s(x + d, y) : s(x, y - d) + s(x, y + d);
            sum = sum + pair * BlurWeights[i - 1];
        }
        return sum;
    }
    case 9: {
        const Colour around = s(x, y + b) + s(x, y - b) + s(x + b, y) + s(x - b, y);
        // The centre weighs one half and each neighbour one eighth. In a flat area blur equals c,
        // so nothing is sharpened.
        const Colour blur = (around + c * 4.0f) * 0.125f;
        return c + (c - blur) * (2.0f * a);
    }
    case 10:
        // Every pixel of a block samples the block's centre: with a = 4, x = 5 gives 4 + 1.5 =
        // 5.5, as do 4, 6 and 7.
        return s(std::floor(x / a) * a + (a - 1) * 0.5f, std::floor(y / a) * a + (a - 1) * 0.5f);
    default:
        return c;
    }
}

} // namespace

namespace EffectSteps {

void colour(QImage& image, const QList<QVector4D>& operations)
{
    std::vector<Operation> list;
    list.reserve(operations.size());
    for (const QVector4D& op : operations)
        list.push_back({std::lround(op.x()), op.y()});
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            float r = qRed(p) / 255.0f;
            float g = qGreen(p) / 255.0f;
            float b = qBlue(p) / 255.0f;
            runColour(r, g, b, list);
            // The channels were limited to 0..1, so adding 0.5 and truncating rounds to at most
            // 255.
            line[x] = qRgba(int(r * 255.0f + 0.5f), int(g * 255.0f + 0.5f), int(b * 255.0f + 0.5f), qAlpha(p));
        }
    }
}

QImage spatial(const QImage& source, const QVector4D& operation)
{
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    // An empty size or failed allocation ends here, before the sampler could index a missing row.
    if (result.isNull())
        return result;
    const Sampler sampler(source);
    const long code = std::lround(operation.x());
    const float a = operation.y();
    const float b = operation.z();
    for (int y = 0; y < result.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const Colour c = spatialPixel(sampler, float(x), float(y), code, a, b);
            // Colour channels never exceed alpha, so the pixel stays valid premultiplied.
            const int alpha = roundLimited(c.a, 255);
            line[x] = qRgba(roundLimited(c.r, alpha), roundLimited(c.g, alpha), roundLimited(c.b, alpha), alpha);
        }
    }
    return result;
}

}
