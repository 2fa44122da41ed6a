/*
 * Turns a cue's stored composition record into bounded values and computes from them which part of
 * a picture shows and where it lands. normalise rebuilds the record key by key through the value
 * helpers, so unknown keys drop out and missing ones gain defaults. geometry normalises its
 * argument again before calculating, so it takes raw and normalised records alike. Beside this
 * stand two independent lookups on the cue: whether it carries video, and the canvas size of the
 * output it names.
 */
#include "video/videolayout.h"

#include "engine/mediaformats.h"
#include "video/videoeffects.h"

#include <QColor>
#include <QJsonArray>

#include <cmath>

namespace {

double number(const QJsonObject& record, const char* key)
{
    // A missing key and a value of another JSON type both read as 0, so a number stored as a
    // string has no effect.
    return record.value(QLatin1StringView(key)).toDouble(0.0);
}

double cropValue(const QJsonObject& record, const char* key)
{
    const double v = number(record, key);
    // Infinity has to go here, since the upper limit below would turn it into a crop of 99.
    if (!std::isfinite(v) || v <= 0.0)
        return 0.0;
    return v > 99.0 ? 99.0 : v;
}

// At least 1 % of the source must stay visible in each direction, so an opposite pair that
// asks for more is scaled back keeping its ratio.
void limitPair(double& first, double& second)
{
    const double sum = first + second;
    // Crops of 80 and 60 add up to 140 and become about 56.6 and 42.4, leaving 1 % visible.
    if (sum > 99.0) {
        first = first * 99.0 / sum;
        second = second * 99.0 / sum;
    }
}

double shiftValue(const QJsonObject& record, const char* key)
{
    const double v = number(record, key);
    // std::clamp returns NaN unchanged, so it is caught first.
    if (!std::isfinite(v))
        return 0.0;
    return std::clamp(v, -100.0, 100.0);
}

double rotationValue(const QJsonObject& record)
{
    const double v = number(record, "rotation");
    // The remainder of infinity is NaN, which would spread through sine and cosine into the target
    // rectangle.
    if (!std::isfinite(v))
        return 0.0;
    // The IEEE remainder lands in -180..180 with ties to the even multiple: 540 gives -180.
    return std::remainder(v, 360.0);
}

QString backgroundValue(const QJsonObject& record)
{
    const QJsonValue stored = record.value(QLatin1StringView("background"));
    const QString text = stored.isString() ? stored.toString() : QStringLiteral("#000000");
    const QColor colour = QColor::fromString(text);
    // HexRgb drops any alpha: "#80ff0000" is stored as "#ff0000".
    return colour.isValid() ? colour.name(QColor::HexRgb) : QStringLiteral("#000000");
}

int integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double v = value.toDouble();
    if (!std::isfinite(v) || v <= 0.0)
        return 0;
    // Converting a double beyond the int range is undefined, hence the cap before the cast.
    // Fractions are cut off, so 0.5 gives 0, which the caller treats as unusable.
    return v >= 2147483647.0 ? 2147483647 : int(v);
}

} // namespace

namespace VideoLayout {

QJsonObject normalise(const QJsonObject& layout)
{
    double top = cropValue(layout, "cropTop");
    double bottom = cropValue(layout, "cropBottom");
    double left = cropValue(layout, "cropLeft");
    double right = cropValue(layout, "cropRight");
    limitPair(top, bottom);
    limitPair(left, right);

    QJsonObject result;
    result.insert(QStringLiteral("cropTop"), top);
    result.insert(QStringLiteral("cropBottom"), bottom);
    result.insert(QStringLiteral("cropLeft"), left);
    result.insert(QStringLiteral("cropRight"), right);
    result.insert(QStringLiteral("shiftX"), shiftValue(layout, "shiftX"));
    result.insert(QStringLiteral("shiftY"), shiftValue(layout, "shiftY"));
    result.insert(QStringLiteral("rotation"), rotationValue(layout));
    const bool height = layout.value(QLatin1StringView("fit")).toString() == QLatin1StringView("height");
    result.insert(QStringLiteral("fit"), height ? QStringLiteral("height") : QStringLiteral("width"));
    result.insert(QStringLiteral("background"), backgroundValue(layout));
    // Compared with a JSON true, so 1 or "true" counts as false.
    result.insert(QStringLiteral("noBackground"), layout.value(QLatin1StringView("noBackground")) == QJsonValue(true));
    result.insert(QStringLiteral("effects"), VideoEffects::chain(layout.value(QLatin1StringView("effects")).toArray()));
    return result;
}

Geometry geometry(QSizeF source, QRectF target, const QJsonObject& layout)
{
    const QJsonObject record = normalise(layout);
    const double sw = source.width();
    const double sh = source.height();
    const double cropLeft = number(record, "cropLeft");
    const double cropTop = number(record, "cropTop");
    const double cw = (1.0 - (cropLeft + number(record, "cropRight")) / 100.0) * sw;
    const double ch = (1.0 - (cropTop + number(record, "cropBottom")) / 100.0) * sh;
    const double tw = target.width();
    const double th = target.height();
    // The crop limits leave about 1 % of the source, so this catches an empty source or target and
    // keeps the divisions below away from zero.
    if (cw <= 0.0 || ch <= 0.0 || tw <= 0.0 || th <= 0.0)
        return {};

    const double theta = number(record, "rotation") * M_PI / 180.0;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    // The denominators are the bounding box of the rotated crop, so the turned picture exactly
    // fills the target's height or width.
    const bool fitHeight = record.value(QLatin1StringView("fit")).toString() == QLatin1StringView("height");
    // A 1000 x 500 crop turned by 90 degrees and fitted to the width of a 1920 x 1080 target has a
    // bounding width of 500, so k is 3.84. The turned picture is then 1920 wide and 3840 high and
    // runs past the target's height.
    const double k = fitHeight ? th / (std::abs(s * cw) + std::abs(c * ch))
                               : tw / (std::abs(c * cw) + std::abs(s * ch));

    Geometry result;
    result.source = QRectF(sw * cropLeft / 100.0, sh * cropTop / 100.0, cw, ch);
    // Centred first, then moved by a percentage of the target's size: shiftX 50 on a width of 1920
    // moves it 960 to the right, whatever the rotation.
    result.target = QRectF(target.x() + tw / 2.0 - k * cw / 2.0 + tw * number(record, "shiftX") / 100.0,
                           target.y() + th / 2.0 - k * ch / 2.0 + th * number(record, "shiftY") / 100.0,
                           k * cw, k * ch);
    return result;
}

bool hasVideo(const QJsonObject& cue)
{
    const QJsonArray tracks = cue.value(QLatin1StringView("mediaTracks")).toArray();
    // The single path counts only without a track list; once there are tracks, their kinds alone
    // decide.
    if (tracks.isEmpty())
        return MediaFormats::isVideo(cue.value(QLatin1StringView("mediaPath")).toString());
    for (const QJsonValue& track : tracks) {
        if (track.toObject().value(QLatin1StringView("kind")).toString() == QLatin1StringView("video"))
            return true;
    }
    return false;
}

QSize configuredCanvas(const QJsonObject& cue, const QJsonObject& project)
{
    const QJsonValue outputId = cue.value(QLatin1StringView("outputId"));
    // A cue that names no output refers to no output record, not to one that lacks an id.
    if (outputId.isUndefined())
        return QSize(1920, 1080);
    const QJsonArray outputs = project.value(QLatin1StringView("outputs")).toArray();
    for (const QJsonValue& item : outputs) {
        const QJsonObject output = item.toObject();
        // JSON values compare with their type, so an id of 1 does not match "1".
        if (output.value(QLatin1StringView("id")) != outputId)
            continue;
        const int width = integerValue(output.value(QLatin1StringView("width")));
        const int height = integerValue(output.value(QLatin1StringView("height")));
        // A match with an unusable size does not end the search; a later output with the same id
        // can still supply one.
        if (width > 0 && height > 0)
            return QSize(width, height);
    }
    return QSize(1920, 1080);
}

}
