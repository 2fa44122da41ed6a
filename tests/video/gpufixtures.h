#pragma once

// What the GPU video tests share: a picture of flat colour blocks, layouts written as short JSON,
// the comparison of a picture the GPU drew with the CPU painter's, and the output renderer's
// counters.

#include "video/effectparameters.h"
#include "video/gpu/gpuoutputrenderer.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace GpuFixtures {

// Eight blocks of flat colour, 40 x 45 pixels each in a 160 x 90 picture: large enough that
// scaling leaves their insides untouched. `alternative` has the same blocks in reverse order.
inline QImage blocks(bool alternative = false)
{
    static const QRgb palette[] = { qRgb(220, 40, 30), qRgb(30, 180, 60), qRgb(40, 60, 220), qRgb(230, 220, 40),
                                    qRgb(200, 200, 200), qRgb(90, 30, 140), qRgb(20, 160, 170), qRgb(120, 80, 40) };
    QImage image(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int block = (x / 40) + 4 * (y / 45);
            image.setPixel(x, y, palette[alternative ? 7 - block : block]);
        }
    }
    return image;
}

// A layout from JSON written with single quotes; each effect record gets the current schema
// version. An empty or missing effect list stays as written.
inline QJsonObject layoutOf(const char* json)
{
    QJsonObject layout = QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
    QJsonArray effects;
    for (const QJsonValue& effect : layout.value(QStringLiteral("effects")).toArray()) {
        QJsonObject record = effect.toObject();
        record.insert(QStringLiteral("schemaVersion"), EffectParameters::SchemaVersion);
        effects.append(record);
    }
    if (!effects.isEmpty())
        layout.insert(QStringLiteral("effects"), effects);
    return layout;
}

struct Difference
{
    double mean = 0.0;     // per channel, in levels of 255
    double farShare = 0.0; // share of pixels with a channel more than `far` apart
    QString describe() const
    {
        return QStringLiteral("mean %1, far %2 %").arg(mean, 0, 'f', 2).arg(farShare * 100, 0, 'f', 2);
    }
};

enum class Channels {
    Colour,         // both pictures as opaque RGB
    ColourAndAlpha, // both premultiplied, so a transparent pixel compares equal whatever colour it keeps
};

// How far the picture the GPU drew lies from the CPU's; pictures of different sizes, or none,
// are as far apart as can be.
inline Difference compare(const QImage& gpu, const QImage& cpu, int far, Channels channels = Channels::Colour)
{
    const bool alpha = channels == Channels::ColourAndAlpha;
    const QImage::Format format = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage a = gpu.convertToFormat(format);
    const QImage b = cpu.convertToFormat(format);
    if (a.size() != b.size() || a.isNull())
        return { 255.0, 1.0 };
    qint64 sum = 0;
    qint64 farPixels = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d[] = { std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                              std::abs(qBlue(p[x]) - qBlue(q[x])), alpha ? std::abs(qAlpha(p[x]) - qAlpha(q[x])) : 0 };
            sum += d[0] + d[1] + d[2] + d[3];
            farPixels += std::max({ d[0], d[1], d[2], d[3] }) > far ? 1 : 0;
        }
    }
    const double pixels = double(a.width()) * a.height();
    return { double(sum) / ((alpha ? 4.0 : 3.0) * pixels), double(farPixels) / pixels };
}

// One of the renderer's counters, 0 when it has none of that name.
inline qint64 statistic(const GpuOutputRenderer& renderer, const char* key)
{
    return renderer.statistics().value(QLatin1StringView(key)).toInteger();
}

}
