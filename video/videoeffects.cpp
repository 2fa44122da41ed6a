/*
 * Translates effect records into operation vectors, groups them into passes and runs those over an
 * image. passes() cleans a raw chain and gives it to program(), which drops disabled and neutral
 * records but keeps the order of the rest. run() feeds the result of each pass into the next,
 * converting between premultiplied and straight pixels as the steps require.
 */
#include "video/videoeffects.h"

#include "video/videoeffectsteps.h"

#include <QJsonObject>

#include <cmath>
#include <optional>

namespace {

// A missing or non-numeric key reads as 0. That is neutral for brightness but means grey for
// saturation, so records must arrive with their fields filled in.
float value(const QJsonObject& record, const char* key)
{
    return float(record.value(QLatin1StringView(key)).toDouble());
}

// The operation of one enabled record, or none when its parameters are neutral.
std::optional<QVector4D> operation(const QJsonObject& record)
{
    const QString type = record.value(QLatin1StringView("type")).toString();
    // Exact comparison works because the neutral settings convert exactly: a contrastPct of 0
    // becomes 0 / 100 + 1 = 1.
    auto colour = [](float code, float a, float neutral) -> std::optional<QVector4D> {
        if (a == neutral)
            return std::nullopt;
        return QVector4D(code, a, 0.0f, 0.0f);
    };
    if (type == QLatin1StringView("brightness"))
        return colour(0, value(record, "brightnessPct") / 100.0f, 0.0f);
    if (type == QLatin1StringView("contrast"))
        return colour(1, value(record, "contrastPct") / 100.0f + 1.0f, 1.0f);
    if (type == QLatin1StringView("saturation"))
        return colour(2, value(record, "saturationPct") / 100.0f, 1.0f);
    // The reciprocal is stored, so the pixel loop only raises to a power: gamma 2 becomes exponent
    // 0.5.
    if (type == QLatin1StringView("gamma"))
        return colour(3, 1.0f / value(record, "gamma"), 1.0f);
    // One stop up doubles the light (factor 2), one down halves it (0.5), and 0 stops gives the
    // neutral 1.
    if (type == QLatin1StringView("exposure"))
        return colour(4, std::pow(2.0f, value(record, "stops")), 1.0f);
    if (type == QLatin1StringView("monochrome"))
        return colour(5, value(record, "mixPct") / 100.0f, 0.0f);
    if (type == QLatin1StringView("sepia"))
        return colour(6, value(record, "mixPct") / 100.0f, 0.0f);
    if (type == QLatin1StringView("invert"))
        return colour(7, value(record, "mixPct") / 100.0f, 0.0f);
    if (type == QLatin1StringView("blur")) {
        const float a = value(record, "radiusPx");
        return a > 0.0f ? std::optional(QVector4D(8, a, 0, 0)) : std::nullopt;
    }
    if (type == QLatin1StringView("sharpen")) {
        const float a = value(record, "strengthPct") / 100.0f;
        return a > 0.0f ? std::optional(QVector4D(9, a, value(record, "radiusPx"), 0)) : std::nullopt;
    }
    if (type == QLatin1StringView("pixelate")) {
        // Blocks of one pixel would leave the image as it is.
        const float a = value(record, "blockSizePx");
        return a > 1.0f ? std::optional(QVector4D(10, a, 0, 0)) : std::nullopt;
    }
    return std::nullopt;
}

bool isSpatial(float code)
{
    const long k = std::lround(code);
    return k > 7;
}

} // namespace

namespace VideoEffects {

// Brightness, blur, contrast become three passes: {0}, {8}, {11, 1}. The blur closes the
// brightness pass, adds its horizontal half alone, and its vertical half stays open for the
// contrast to join.
Program program(const QJsonArray& cleanChain)
{
    Program result;
    Pass current;
    for (const QJsonValue& item : cleanChain) {
        const QJsonObject record = item.toObject();
        // Only an explicit false disables a record; one without the key still runs.
        if (record.value(QLatin1StringView("enabled")) == QJsonValue(false))
            continue;
        std::optional<QVector4D> op = operation(record);
        if (!op)
            continue;
        // A spatial step reads neighbouring pixels, so it must start a pass of its own.
        if (isSpatial(op->x()) && !current.isEmpty()) {
            result.append(current);
            current.clear();
        }
        if (op->x() == 8.0f) {
            // The blur is separable: the horizontal half alone, then the vertical half opens
            // the pass that later colour operations join.
            result.append(Pass{*op});
            op->setX(11.0f);
        }
        current.append(*op);
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

Program passes(const QJsonArray& effects)
{
    return program(chain(effects));
}

QVariantList uniforms(const QJsonArray& effects)
{
    QVariantList stages;
    for (const Pass& pass : passes(effects)) {
        QVariantList operations;
        for (const QVector4D& op : pass)
            operations.append(QVariant(QVariantList{op.x(), op.y(), op.z(), op.w()}));
        stages.append(QVariant(operations));
    }
    return stages;
}

QImage apply(const QImage& image, const QJsonArray& effects)
{
    return run(image, passes(effects));
}

QImage run(const QImage& image, const Program& program)
{
    if (program.isEmpty() || image.isNull())
        return image;
    QImage current = image;
    for (const Pass& pass : program) {
        if (pass.isEmpty())
            continue;
        int firstColour = 0;
        if (isSpatial(pass.first().x())) {
            // Neighbouring pixels are averaged premultiplied, so the colour of transparent pixels
            // does not bleed into visible ones.
            const QImage source = current.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            current = EffectSteps::spatial(source, pass.first());
            firstColour = 1;
        }
        if (firstColour < pass.size()) {
            // Colour rules need straight values. The pixels may still be shared with the caller's
            // image here; converting or writing detaches them, so the input stays unchanged.
            current.convertTo(QImage::Format_ARGB32);
            EffectSteps::colour(current, pass.mid(firstColour));
        }
    }
    return current;
}

}
