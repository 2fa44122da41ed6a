/*
 * Cleans effect records against two fixed tables, one for the types and their names, one for the
 * parameter rows with their ranges and defaults. A record enters through normalise, which checks
 * its version, rewrites old keys on its own copy when the version is too low, and then fills a
 * fresh default record with values forced into range. The chain overload drops foreign types and
 * sends the rest down the same path. A type key has to be spelled alike in both tables and in the
 * migration.
 */
#include "video/effectparameters.h"

#include <QHash>

#include <cmath>
#include <utility>

namespace EffectParameters {

namespace {

struct TypeEntry
{
    QString type;
    QString german;
    QString english;
    bool video;
};

const QList<TypeEntry>& typeTable()
{
    // The key is also what records store as their type, so renaming one here makes the chain
    // overload drop the records that carry the old key.
    static const QList<TypeEntry> table = {
        {QStringLiteral("brightness"), QStringLiteral("Helligkeit"), QStringLiteral("Brightness"), true},
        {QStringLiteral("contrast"), QStringLiteral("Kontrast"), QStringLiteral("Contrast"), true},
        {QStringLiteral("saturation"), QStringLiteral("Sättigung"), QStringLiteral("Saturation"), true},
        {QStringLiteral("gamma"), QStringLiteral("Gamma"), QStringLiteral("Gamma"), true},
        {QStringLiteral("exposure"), QStringLiteral("Belichtung"), QStringLiteral("Exposure"), true},
        {QStringLiteral("monochrome"), QStringLiteral("Schwarzweiss"), QStringLiteral("Monochrome"), true},
        {QStringLiteral("sepia"), QStringLiteral("Sepia"), QStringLiteral("Sepia"), true},
        {QStringLiteral("invert"), QStringLiteral("Invertieren"), QStringLiteral("Invert"), true},
        {QStringLiteral("blur"), QStringLiteral("Weichzeichnen"), QStringLiteral("Blur"), true},
        {QStringLiteral("sharpen"), QStringLiteral("Schärfen"), QStringLiteral("Sharpen"), true},
        {QStringLiteral("pixelate"), QStringLiteral("Verpixeln"), QStringLiteral("Pixelate"), true},
        {QStringLiteral("lowpass"), QStringLiteral("Tiefpass"), QStringLiteral("Low-pass"), false},
        {QStringLiteral("highpass"), QStringLiteral("Hochpass"), QStringLiteral("High-pass"), false},
        {QStringLiteral("compressor"), QStringLiteral("Kompressor"), QStringLiteral("Compressor"), false},
        {QStringLiteral("limiter"), QStringLiteral("Peak-Limiter"), QStringLiteral("Peak limiter"), false},
        {QStringLiteral("delay"), QStringLiteral("Delay"), QStringLiteral("Delay"), false},
        {QStringLiteral("reverb"), QStringLiteral("Hall"), QStringLiteral("Reverb"), false},
        {QStringLiteral("distortion"), QStringLiteral("Verzerrung"), QStringLiteral("Distortion"), false},
    };
    return table;
}

// The braces below fill Parameter by position. Minimum, maximum, default and step are all doubles,
// so reordering them in the struct would still compile and swap their meaning unnoticed.
Parameter row(const char* key, const char* german, const char* english, const char* suffix, double minimum,
              double maximum, double defaultValue, double step, int decimals, bool logarithmic)
{
    return {QString::fromUtf8(key), QString::fromUtf8(german), QString::fromUtf8(english), QString::fromUtf8(suffix),
            minimum, maximum, defaultValue, step, decimals, logarithmic};
}

// Low-pass and high-pass differ only in the default cutoff. A slope range of 6 to 12 with step 6
// leaves exactly two positions, the same two values cleanValue lets through.
QList<Parameter> filterRows(double cutoffDefault)
{
    return {row("cutoffHz", "Grenzfrequenz", "Cutoff", " Hz", 20, 20000, cutoffDefault, 1, 0, true),
            row("q", "Resonanz Q", "Resonance Q", "", 0.1, 10, 0.707, 0.01, 3, true),
            row("slopeDb", "Steilheit", "Slope", " dB/oct", 6, 12, 12, 6, 0, false)};
}

// Defaults have to lie inside their own range, since cleanValue clamps them too and would
// otherwise alter a default record. Logarithmic rows need a minimum above 0; the attack, for
// instance, starts at 0.1 ms.
QHash<QString, QList<Parameter>> buildParameterTable()
{
    // Rows used by several types. amount and wetMix write the same key mixPct but start at
    // opposite ends: 100 for monochrome, sepia and invert, 0 for delay, reverb and distortion.
    const Parameter amount = row("mixPct", "Anteil", "Amount", " %", 0, 100, 100, 1, 1, false);
    const Parameter release = row("releaseMs", "Release", "Release", " ms", 5, 2000, 60, 1, 0, true);
    const Parameter wetMix = row("mixPct", "Wet-Anteil", "Wet mix", " %", 0, 100, 0, 1, 1, false);
    QHash<QString, QList<Parameter>> table;
    table.insert(QStringLiteral("brightness"),
                 {row("brightnessPct", "Helligkeit", "Brightness", " %", -100, 100, 0, 1, 1, false)});
    table.insert(QStringLiteral("contrast"),
                 {row("contrastPct", "Kontrast", "Contrast", " %", -100, 400, 0, 1, 1, false)});
    table.insert(QStringLiteral("saturation"),
                 {row("saturationPct", "Sättigung", "Saturation", " %", 0, 600, 100, 1, 1, false)});
    table.insert(QStringLiteral("gamma"), {row("gamma", "Gamma", "Gamma", "", 0.1, 4, 1, 0.01, 2, true)});
    table.insert(QStringLiteral("exposure"), {row("stops", "Belichtung", "Exposure", " EV", -8, 8, 0, 0.1, 2, false)});
    table.insert(QStringLiteral("monochrome"), {amount});
    table.insert(QStringLiteral("sepia"), {amount});
    table.insert(QStringLiteral("invert"), {amount});
    table.insert(QStringLiteral("blur"), {row("radiusPx", "Radius", "Radius", " px", 0, 32, 0, 0.5, 1, false)});
    table.insert(QStringLiteral("sharpen"),
                 {row("strengthPct", "Schärfe", "Sharpness", " %", 0, 100, 0, 1, 1, false),
                  row("radiusPx", "Radius", "Radius", " px", 0.5, 5, 1, 0.1, 1, false)});
    table.insert(QStringLiteral("pixelate"),
                 {row("blockSizePx", "Blockgrösse", "Block size", " px", 1, 128, 1, 1, 0, false)});
    table.insert(QStringLiteral("lowpass"), filterRows(1000));
    table.insert(QStringLiteral("highpass"), filterRows(80));
    table.insert(QStringLiteral("compressor"),
                 {row("thresholdDb", "Schwellwert", "Threshold", " dB", -60, 0, -18, 0.5, 1, false),
                  row("ratio", "Verhältnis", "Ratio", ":1", 1, 20, 10, 0.5, 1, false),
                  row("attackMs", "Attack", "Attack", " ms", 0.1, 200, 6, 0.1, 1, true), release,
                  row("outputDb", "Ausgangs-Gain", "Output gain", " dB", -24, 24, 0, 0.5, 1, false)});
    table.insert(QStringLiteral("limiter"),
                 {row("ceilingDb", "Obergrenze", "Ceiling", " dB", -30, 0, -1, 0.1, 1, false), release});
    table.insert(QStringLiteral("delay"),
                 {row("timeMs", "Verzögerung", "Delay time", " ms", 1, 2000, 250, 1, 0, true),
                  row("feedbackPct", "Rückkopplung", "Feedback", " %", 0, 95, 35, 1, 1, false), wetMix});
    table.insert(QStringLiteral("reverb"),
                 {row("preDelayMs", "Pre-Delay", "Pre-delay", " ms", 0, 200, 20, 1, 0, false),
                  row("decaySeconds", "Nachhallzeit", "Decay time", " s", 0.1, 10, 1.5, 0.1, 1, true),
                  row("roomPct", "Raumgrösse", "Room size", " %", 0, 100, 50, 1, 1, false),
                  row("dampingPct", "Dämpfung", "Damping", " %", 0, 100, 50, 1, 1, false), wetMix});
    table.insert(QStringLiteral("distortion"),
                 {row("driveDb", "Drive", "Drive", " dB", 0, 36, 0, 0.5, 1, false), wetMix,
                  row("outputDb", "Ausgangs-Gain", "Output gain", " dB", -24, 12, 0, 0.5, 1, false)});
    return table;
}

const QHash<QString, QList<Parameter>>& parameterTable()
{
    static const QHash<QString, QList<Parameter>> table = buildParameterTable();
    return table;
}

double numberOr(const QJsonObject& record, const QString& key, double fallback)
{
    const QJsonValue value = record.value(key);
    // A number stored as text, such as "50", counts as missing and yields the fallback.
    return value.isDouble() ? value.toDouble() : fallback;
}

// A version counts only as a whole number; "2.5", text or a missing key read as 0 (legacy).
qint64 schemaVersionOf(const QJsonObject& record)
{
    const QJsonValue value = record.value(QStringLiteral("schemaVersion"));
    if (!value.isDouble())
        return 0;
    const double version = value.toDouble();
    // The bound keeps the cast below defined: 9.0e18 is still under the qint64 limit of about
    // 9.22e18. Infinity and NaN are turned away first.
    if (!std::isfinite(version) || std::trunc(version) != version || std::fabs(version) > 9.0e18)
        return 0;
    return qint64(version);
}

// Records from before version 2 carried one generic "amount" (0..1) and a few type-specific
// keys; map them onto the current parameters so old shows sound and look as they did.
void migrateLegacy(QJsonObject& record, const QString& type)
{
    // A missing amount reads as 0.5, the neutral point of brightness, contrast, saturation, gamma
    // and exposure: saturation becomes 200 * 0.5 = 100 and gamma 1.5 * 0.5 + 0.25 = 1, both equal
    // to their defaults.
    const double stored = numberOr(record, QStringLiteral("amount"), 0.5);
    // Clamps to 0..1; a NaN fails both comparisons and ends as 0.
    const double e = stored > 1.0 ? 1.0 : (stored > 0.0 ? stored : 0.0);
    // Overwrites a key the record already has, so a migrated value wins over a stored one of the
    // same name. Results may still be out of range, as cleanValue clamps them later: a reverb with
    // timeMs 1000 gives 1000 / 1000 * 21 = 21 seconds and ends at 10. Keys not set here, such as a
    // filter's q or a delay's feedback, keep their stored value or fall to the default.
    auto set = [&record](const char* key, double value) { record.insert(QString::fromLatin1(key), value); };
    if (type == QLatin1String("brightness")) {
        set("brightnessPct", (e - 0.5) * 200.0);
    } else if (type == QLatin1String("contrast")) {
        set("contrastPct", (1.5 * e - 0.75) * 100.0);
    } else if (type == QLatin1String("saturation")) {
        set("saturationPct", 200.0 * e);
    } else if (type == QLatin1String("gamma")) {
        set("gamma", 1.5 * e + 0.25);
    } else if (type == QLatin1String("exposure")) {
        set("stops", (e - 0.5) * 8.0);
    } else if (type == QLatin1String("monochrome") || type == QLatin1String("sepia")
               || type == QLatin1String("invert") || type == QLatin1String("delay")) {
        set("mixPct", 100.0 * e);
    } else if (type == QLatin1String("blur")) {
        set("radiusPx", e > 0.0 ? 4.0 * e + 1.0 : 0.0);
    } else if (type == QLatin1String("sharpen")) {
        set("strengthPct", 100.0 * e);
        set("radiusPx", 4.0 * e + 1.0);
    } else if (type == QLatin1String("pixelate")) {
        set("blockSizePx", 60.0 * e + 1.0);
    } else if (type == QLatin1String("lowpass") || type == QLatin1String("highpass")) {
        set("cutoffHz", numberOr(record, QStringLiteral("frequency"), 1000.0));
        set("slopeDb", 6.0);
    } else if (type == QLatin1String("compressor")) {
        set("thresholdDb", -6.0 - 30.0 * e);
        set("ratio", 4.0);
        set("attackMs", 0.25);
        set("releaseMs", 41.65);
    } else if (type == QLatin1String("limiter")) {
        set("ceilingDb", 20.0 * std::log10(0.95));
        set("releaseMs", 41.65);
    } else if (type == QLatin1String("distortion")) {
        set("driveDb", 20.0 * std::log10(19.0 * e + 1.0));
        set("mixPct", 100.0);
    } else if (type == QLatin1String("reverb")) {
        set("mixPct", 100.0 * e);
        set("preDelayMs", 0.0);
        set("decaySeconds", numberOr(record, QStringLiteral("timeMs"), 71.0) / 1000.0 * 21.0);
    }
}

double cleanValue(const QJsonObject& record, const Parameter& parameter)
{
    double v = numberOr(record, parameter.key, parameter.defaultValue);
    // Has to come before the clamp: std::min and std::max would hand a NaN through, because
    // comparisons with it are false. An infinite value becomes the default too, not the nearest
    // limit.
    if (!std::isfinite(v))
        v = parameter.defaultValue;
    // The filters know only first and second order.
    if (parameter.key == QLatin1String("slopeDb"))
        v = v < 9.0 ? 6.0 : 12.0;
    // Step and decimals are not enforced, so 12.345 stays as it is even in a row with one decimal.
    return std::max(std::min(v, parameter.maximum), parameter.minimum);
}

} // namespace

QStringList types(bool video)
{
    QStringList result;
    for (const TypeEntry& entry : typeTable()) {
        if (entry.video == video)
            result << entry.type;
    }
    return result;
}

QString name(const QString& type, bool english)
{
    for (const TypeEntry& entry : typeTable()) {
        if (entry.type == type)
            return english ? entry.english : entry.german;
    }
    return type;
}

QList<Parameter> parameters(const QString& type)
{
    // QHash::value gives an empty list for an unknown type, so its default record holds just the
    // type, the version and the enabled flag.
    return parameterTable().value(type);
}

QJsonObject defaults(const QString& type)
{
    QJsonObject record{{QStringLiteral("type"), type},
                       {QStringLiteral("schemaVersion"), SchemaVersion},
                       {QStringLiteral("enabled"), true}};
    for (const Parameter& parameter : parameters(type))
        record.insert(parameter.key, parameter.defaultValue);
    return record;
}

// Taken by value because migrateLegacy writes into the record. The result starts from the defaults
// and receives only known keys, so leftovers such as the old amount vanish. It carries the current
// version, which makes a second pass skip the migration; otherwise the vanished amount would read
// as 0.5 and overwrite cleaned values.
QJsonObject normalise(QJsonObject record)
{
    const QJsonValue typeValue = record.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    QJsonObject result = defaults(type);
    const QJsonValue enabled = record.value(QStringLiteral("enabled"));
    // Anything but a real boolean, for instance 0 or a missing key, counts as switched on.
    result.insert(QStringLiteral("enabled"), enabled.isBool() ? enabled.toBool() : true);
    // Must precede the loop, which reads the migrated keys from this record. A version above the
    // current one is not migrated.
    if (schemaVersionOf(record) < SchemaVersion)
        migrateLegacy(record, type);
    for (const Parameter& parameter : parameters(type))
        result.insert(parameter.key, cleanValue(record, parameter));
    return result;
}

QJsonArray normalise(const QJsonArray& chain, bool video)
{
    const QStringList allowed = types(video);
    QJsonArray result;
    for (const QJsonValue& element : chain) {
        // Counts the kept effects, not the elements read: of ten elements with two foreign ones,
        // the other eight all survive.
        if (result.size() >= MaximumChainLength)
            break;
        // An element that is not an object becomes an empty one here, has no string type and is
        // dropped.
        const QJsonObject record = element.toObject();
        const QJsonValue type = record.value(QStringLiteral("type"));
        if (type.isString() && allowed.contains(type.toString()))
            result.append(normalise(record));
    }
    return result;
}

} // namespace EffectParameters
