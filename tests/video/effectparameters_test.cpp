/*
 * Pins down the effect schema and what is built on it: the type lists, the names in two languages,
 * the parameter rows, the default records and the normalising of stored ones. A record without
 * schema version 2 counts as legacy and has its values derived from older keys such as amount; a
 * current one keeps its values, brought into range. A chain is normalised record by record and
 * also filtered by medium and cut to eight. The expected numbers are literals, so a changed
 * default or range must be changed here too.
 */
#include "video/effectparameters.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace EffectParameters;

class EffectParametersTest : public QObject
{
    Q_OBJECT

private slots:
    void typesInMenuOrder();
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row.
    void names_data();
    void names();
    void rowsMatchTheirDefaultsAndRanges();
    void sameKeyDifferentRanges();
    void defaultsOfTypes_data();
    void defaultsOfTypes();
    void normaliseRecord_data();
    void normaliseRecord();
    void normaliseKeepsOnlySchemaKeys();
    void normaliseChain_data();
    void normaliseChain();
};

void EffectParametersTest::typesInMenuOrder()
{
    // The lists are compared in order, so moving a type fails here as surely as removing one.
    QCOMPARE(types(true), QStringList({"brightness", "contrast", "saturation", "gamma", "exposure", "monochrome", "sepia",
                                       "invert", "blur", "sharpen", "pixelate"}));
    QCOMPARE(types(false),
             QStringList({"lowpass", "highpass", "compressor", "limiter", "delay", "reverb", "distortion"}));
}

void EffectParametersTest::names_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");
    QTest::newRow("limiter") << "limiter" << "Peak-Limiter" << "Peak limiter";
    QTest::newRow("saturation") << "saturation" << "Sättigung" << "Saturation";
    QTest::newRow("monochrome") << "monochrome" << "Schwarzweiss" << "Monochrome";
    QTest::newRow("lowpass") << "lowpass" << "Tiefpass" << "Low-pass";
    QTest::newRow("reverb") << "reverb" << "Hall" << "Reverb";
    // A type without an entry comes back unchanged in both languages.
    QTest::newRow("unknown keeps its text") << "vocoder" << "vocoder" << "vocoder";
    QTest::newRow("case-sensitive") << "Limiter" << "Limiter" << "Limiter";
}

void EffectParametersTest::names()
{
    QFETCH(QString, type);
    QFETCH(QString, german);
    QFETCH(QString, english);
    QCOMPARE(name(type, false), german);
    QCOMPARE(name(type, true), english);
}

// Every row's default lies in its range and every type has its rows; an editor built from
// the schema can therefore always show a fresh effect.
void EffectParametersTest::rowsMatchTheirDefaultsAndRanges()
{
    for (bool video : {true, false}) {
        for (const QString& type : types(video)) {
            const QList<Parameter> rows = parameters(type);
            QVERIFY2(!rows.isEmpty(), qPrintable(type));
            for (const Parameter& row : rows) {
                // Both ends are allowed: the blur radius, for instance, starts at 0, and the sepia
                // mix at 100.
                QVERIFY2(row.minimum <= row.defaultValue && row.defaultValue <= row.maximum,
                         qPrintable(type + "/" + row.key));
                QVERIFY(!row.german.isEmpty() && !row.english.isEmpty());
                QVERIFY(row.step > 0);
            }
        }
    }
    // Unknown types give an empty list, and the lookup is exact: "Blur" has no rows although
    // "blur" does.
    QVERIFY(parameters("vocoder").isEmpty());
    QVERIFY(parameters("Blur").isEmpty());
    const QList<Parameter> compressor = parameters("compressor");
    QCOMPARE(compressor.size(), 5);
    // Rows are addressed by position here and in the next test, so a row inserted ahead of them
    // shifts every index after it.
    QCOMPARE(compressor[2].key, QString("attackMs"));
    QCOMPARE(compressor[2].german, QString("Attack"));
    QCOMPARE(compressor[2].suffix, QString(" ms"));
    QCOMPARE(compressor[2].decimals, 1);
    QVERIFY(compressor[2].logarithmic);
    QCOMPARE(compressor[1].suffix, QString(":1"));
    const QList<Parameter> filter = parameters("lowpass");
    QCOMPARE(filter[1].german, QString("Resonanz Q"));
    QCOMPARE(filter[1].decimals, 3);
    QCOMPARE(filter[2].step, 6.0);
}

void EffectParametersTest::sameKeyDifferentRanges()
{
    // The blur radius reaches 32 while the sharpen radius stays between 0.5 and 5, so a range has
    // to be looked up by type and key together, not by key alone.
    QCOMPARE(parameters("blur")[0].maximum, 32.0);
    QCOMPARE(parameters("sharpen")[1].key, QString("radiusPx"));
    QCOMPARE(parameters("sharpen")[1].minimum, 0.5);
    QCOMPARE(parameters("sharpen")[1].maximum, 5.0);
    QCOMPARE(parameters("compressor")[4].maximum, 24.0);
    QCOMPARE(parameters("distortion")[2].maximum, 12.0);
}

void EffectParametersTest::defaultsOfTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("expected");
    // The three keys that come with every type; an unknown type gets these and nothing else.
    auto base = [](const char* type) {
        return QJsonObject{{"type", type}, {"schemaVersion", 2}, {"enabled", true}};
    };
    QJsonObject blur = base("blur");
    blur.insert("radiusPx", 0);
    QTest::newRow("blur") << "blur" << blur;
    QJsonObject highpass = base("highpass");
    highpass.insert("cutoffHz", 80);
    highpass.insert("q", 0.707);
    highpass.insert("slopeDb", 12);
    QTest::newRow("highpass") << "highpass" << highpass;
    QJsonObject sepia = base("sepia");
    sepia.insert("mixPct", 100);
    QTest::newRow("sepia starts at full amount") << "sepia" << sepia;
    QJsonObject delay = base("delay");
    delay.insert("timeMs", 250);
    delay.insert("feedbackPct", 35);
    delay.insert("mixPct", 0);
    QTest::newRow("delay starts dry") << "delay" << delay;
    QTest::newRow("unknown type") << "vocoder" << base("vocoder");
}

void EffectParametersTest::defaultsOfTypes()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, expected);
    QCOMPARE(defaults(type), expected);
}

void EffectParametersTest::normaliseRecord_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");

    // The legacy brightness rows fit (amount - 0.5) * 200: 0.75 gives 50, and a missing amount
    // acts like 0.5 and gives 0. A stored brightnessPct of 40 plays no part until the record
    // carries version 2.
    QTest::newRow("legacy without amount ignores stored value")
        << QJsonObject{{"type", "brightness"}, {"brightnessPct", 40}} << "brightnessPct" << QJsonValue(0);
    QTest::newRow("current keeps stored value")
        << QJsonObject{{"type", "brightness"}, {"schemaVersion", 2}, {"brightnessPct", 40}} << "brightnessPct"
        << QJsonValue(40);
    // 2.5 must not be cut down to 2, or the stored 40 would be kept instead of the legacy result
    // 0.
    QTest::newRow("fractional version is legacy")
        << QJsonObject{{"type", "brightness"}, {"schemaVersion", 2.5}, {"brightnessPct", 40}} << "brightnessPct"
        << QJsonValue(0);
    QTest::newRow("legacy amount 0.75")
        << QJsonObject{{"type", "brightness"}, {"amount", 0.75}} << "brightnessPct" << QJsonValue(50);
    QTest::newRow("legacy amount above 1 counts as 1")
        << QJsonObject{{"type", "brightness"}, {"amount", 3}} << "brightnessPct" << QJsonValue(100);
    QTest::newRow("legacy amount below 0 counts as 0")
        << QJsonObject{{"type", "brightness"}, {"amount", -2}} << "brightnessPct" << QJsonValue(-100);
    QTest::newRow("legacy blur amount 0") << QJsonObject{{"type", "blur"}, {"amount", 0}} << "radiusPx" << QJsonValue(0);
    QTest::newRow("legacy blur amount 0.5")
        << QJsonObject{{"type", "blur"}, {"amount", 0.5}} << "radiusPx" << QJsonValue(3);
    // The legacy decay is timeMs / 1000 * 21 seconds: 1000 ms would give 21 and is held at 10,
    // while the row below expects 1.491 from the default of 71 ms.
    QTest::newRow("legacy reverb decay clamps")
        << QJsonObject{{"type", "reverb"}, {"timeMs", 1000}} << "decaySeconds" << QJsonValue(10);
    QTest::newRow("legacy reverb default decay")
        << QJsonObject{{"type", "reverb"}} << "decaySeconds" << QJsonValue(71.0 / 1000.0 * 21.0);
    QTest::newRow("legacy reverb mix") << QJsonObject{{"type", "reverb"}} << "mixPct" << QJsonValue(50);
    // The stored 80 is dropped although the key has the same name in the current schema.
    QTest::newRow("legacy reverb pre-delay")
        << QJsonObject{{"type", "reverb"}, {"preDelayMs", 80}} << "preDelayMs" << QJsonValue(0);
    // A legacy delay does keep its timeMs, even one as short as 1 ms, while its amount becomes the
    // mix: 1 turns into 100 percent.
    QTest::newRow("legacy delay keeps its time")
        << QJsonObject{{"type", "delay"}, {"amount", 1}, {"timeMs", 1}} << "timeMs" << QJsonValue(1);
    QTest::newRow("legacy delay fully wet")
        << QJsonObject{{"type", "delay"}, {"amount", 1}, {"timeMs", 1}} << "mixPct" << QJsonValue(100);
    // The older key frequency is carried over as cutoffHz.
    QTest::newRow("legacy filter frequency")
        << QJsonObject{{"type", "highpass"}, {"frequency", 250}} << "cutoffHz" << QJsonValue(250);
    // A legacy filter gets a slope of 6, unlike a fresh highpass, which starts at 12.
    QTest::newRow("legacy filter slope") << QJsonObject{{"type", "lowpass"}} << "slopeDb" << QJsonValue(6);
    QTest::newRow("legacy compressor threshold")
        << QJsonObject{{"type", "compressor"}, {"amount", 1}} << "thresholdDb" << QJsonValue(-36);
    QTest::newRow("legacy compressor ratio") << QJsonObject{{"type", "compressor"}} << "ratio" << QJsonValue(4);
    // A linear level of 0.95 written in decibels, about -0.45 dB.
    QTest::newRow("legacy limiter ceiling")
        << QJsonObject{{"type", "limiter"}} << "ceilingDb" << QJsonValue(20.0 * std::log10(0.95));
    // A linear gain of 20 written in decibels, about 26.02 dB.
    QTest::newRow("legacy distortion drive")
        << QJsonObject{{"type", "distortion"}, {"amount", 1}} << "driveDb" << QJsonValue(20.0 * std::log10(20.0));
    QTest::newRow("legacy pixelate") << QJsonObject{{"type", "pixelate"}, {"amount", 1}} << "blockSizePx"
                                     << QJsonValue(61);
    QTest::newRow("legacy contrast")
        << QJsonObject{{"type", "contrast"}, {"amount", 1}} << "contrastPct" << QJsonValue(75);
    QTest::newRow("legacy gamma") << QJsonObject{{"type", "gamma"}, {"amount", 0}} << "gamma" << QJsonValue(0.25);
    QTest::newRow("legacy exposure") << QJsonObject{{"type", "exposure"}, {"amount", 1}} << "stops" << QJsonValue(4);

    // Builds a version 2 record with one value set, so that the rows below test range, step and
    // type checks without any legacy conversion.
    auto current = [](const char* type, const char* key, QJsonValue value) {
        return QJsonObject{{"type", type}, {"schemaVersion", 2}, {key, value}};
    };
    // Slopes snap to steps of 6: 8 is nearer to 6, 9 lies halfway and goes up to 12, and 24 is
    // held at the upper end, 12.
    QTest::newRow("slope 8 becomes 6") << current("lowpass", "slopeDb", 8) << "slopeDb" << QJsonValue(6);
    QTest::newRow("slope 9 becomes 12") << current("lowpass", "slopeDb", 9) << "slopeDb" << QJsonValue(12);
    QTest::newRow("slope 24 becomes 12") << current("highpass", "slopeDb", 24) << "slopeDb" << QJsonValue(12);
    // Numbers outside the range move to its nearest end; they are not replaced by the default.
    QTest::newRow("ratio 0 becomes 1") << current("compressor", "ratio", 0) << "ratio" << QJsonValue(1);
    QTest::newRow("cutoff above range") << current("lowpass", "cutoffHz", 50000) << "cutoffHz" << QJsonValue(20000);
    QTest::newRow("gamma 0 becomes 0.1") << current("gamma", "gamma", 0) << "gamma" << QJsonValue(0.1);
    // A value of the wrong JSON type gives the default: the text "500" is not parsed as a number
    // but becomes 250.
    QTest::newRow("text value gives default") << current("delay", "timeMs", "500") << "timeMs" << QJsonValue(250);
    QTest::newRow("null gives default") << current("delay", "feedbackPct", QJsonValue()) << "feedbackPct"
                                        << QJsonValue(35);
    // Only a real JSON false switches an effect off; 0 and the text "false" leave it on.
    QTest::newRow("enabled 0 stays on") << current("delay", "enabled", 0) << "enabled" << QJsonValue(true);
    QTest::newRow("enabled text stays on") << current("delay", "enabled", "false") << "enabled" << QJsonValue(true);
    QTest::newRow("enabled false") << current("delay", "enabled", false) << "enabled" << QJsonValue(false);
    QTest::newRow("version written") << QJsonObject{{"type", "sepia"}} << "schemaVersion" << QJsonValue(2);
    // A type that is not text becomes an empty string, so the key is still present in the result.
    QTest::newRow("type not text") << QJsonObject{{"type", 3}} << "type" << QJsonValue("");
}

void EffectParametersTest::normaliseRecord()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    const QJsonValue actual = normalise(record).value(key);
    if (expected.isDouble()) {
        QVERIFY2(actual.isDouble(), qPrintable(key));
        // The small tolerance absorbs floating-point rounding in derived values such as the
        // decibel conversions.
        QVERIFY2(std::fabs(actual.toDouble() - expected.toDouble()) < 1e-9,
                 qPrintable(QString("%1 = %2, expected %3").arg(key).arg(actual.toDouble()).arg(expected.toDouble())));
    } else {
        QCOMPARE(actual, expected);
    }
}

void EffectParametersTest::normaliseKeepsOnlySchemaKeys()
{
    // Mixes what must go (colour, and amount, which is no key of the current schema) with what
    // must stay (timeMs), and leaves out feedbackPct and mixPct, which have to be filled in.
    const QJsonObject record{{"type", "delay"}, {"schemaVersion", 7}, {"timeMs", 12}, {"colour", "red"}, {"amount", 1}};
    const QJsonObject result = normalise(record);
    // QJsonObject returns its keys sorted, hence the alphabetical order.
    QCOMPARE(result.keys(), QStringList({"enabled", "feedbackPct", "mixPct", "schemaVersion", "timeMs", "type"}));
    // A higher version number is not kept: 7 is written back as 2.
    QCOMPARE(result.value("schemaVersion").toInt(), 2);
    QCOMPARE(result.value("timeMs").toDouble(), 12.0);

    const QJsonObject unknown = normalise(QJsonObject{{"type", "vocoder"}, {"bands", 16}});
    QCOMPARE(unknown, (QJsonObject{{"type", "vocoder"}, {"schemaVersion", 2}, {"enabled", true}}));
    // Normalising twice changes nothing.
    QCOMPARE(normalise(result), result);
}

void EffectParametersTest::normaliseChain_data()
{
    QTest::addColumn<QJsonArray>("chain");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QStringList>("expectedTypes");

    QJsonArray twelve;
    QStringList eight;
    for (int i = 0; i < 12; ++i) {
        // There are eleven video types, so the modulo starts over for the last of the twelve
        // entries, which is brightness again.
        const QString type = types(true).at(i % 11);
        twelve.append(QJsonObject{{"type", type}});
        if (i < 8)
            eight << type;
    }
    QTest::newRow("at most eight") << twelve << true << eight;
    QTest::newRow("other medium dropped")
        << QJsonArray{QJsonObject{{"type", "lowpass"}}, QJsonObject{{"type", "blur"}}} << true << QStringList{"blur"};
    QTest::newRow("audio chain drops video")
        << QJsonArray{QJsonObject{{"type", "blur"}}, QJsonObject{{"type", "reverb"}}} << false
        << QStringList{"reverb"};
    // The bare text "delay" names a valid type but is no record, so only the object survives.
    QTest::newRow("non-objects dropped") << QJsonArray{3, "delay", QJsonObject{{"type", "delay"}}} << false
                                         << QStringList{"delay"};
    QTest::newRow("case-sensitive types") << QJsonArray{QJsonObject{{"type", "Delay"}}} << false << QStringList{};
    QJsonArray disabled;
    // Even positions are enabled, so five of the nine are on and four off. Dropping disabled
    // records would leave five, and not counting them towards the limit would leave all nine;
    // eight shows that they are kept and counted.
    for (int i = 0; i < 9; ++i)
        disabled.append(QJsonObject{{"type", "delay"}, {"enabled", i % 2 == 0}});
    QTest::newRow("disabled records count")
        << disabled << false << QStringList(8, "delay");
}

void EffectParametersTest::normaliseChain()
{
    QFETCH(QJsonArray, chain);
    QFETCH(bool, video);
    QFETCH(QStringList, expectedTypes);
    const QJsonArray result = normalise(chain, video);
    QStringList actual;
    for (const QJsonValue& value : result) {
        actual << value.toObject().value("type").toString();
        // Each record in a chain must already be in its normal form, so normalising it alone
        // changes nothing.
        QCOMPARE(value.toObject(), normalise(value.toObject()));
    }
    QCOMPARE(actual, expectedTypes);
}

// Only JSON and numbers are handled here, so the test needs no GUI application and no display.
QTEST_GUILESS_MAIN(EffectParametersTest)
#include "effectparameters_test.moc"
