/*
 * Checks how DMX settings are read from JSON, written back and judged. Rows of JSON text pass
 * through object() and DmxSettings::read(), and the result is either compared through toJson()
 * with a fixed record or asked for its problem. Reading and judging are separate steps: a
 * well-typed value is kept even if it breaks a rule, and the rule methods report it afterwards. Qt
 * Test feeds each data-driven slot from the slot of the same name ending in _data.
 */
#include "control/dmx/dmxsettings.h"

#include <QJsonDocument>
#include <QTest>

// The dmxIO record: defaults for missing or mistyped keys, the twenty keys it is written with,
// and the rules a saved record satisfies.
class DmxSettingsTest : public QObject
{
    Q_OBJECT

private:
    // Text that does not parse yields an empty object, which reads like a record with no keys, so
    // a row's literal has to be valid JSON to test what its name says.
    static QJsonObject object(const QByteArray& json)
    {
        return QJsonDocument::fromJson(json).object();
    }

    // Spelled out by hand rather than taken from DmxSettings, so a changed default fails the
    // comparison.
    static QJsonObject defaults()
    {
        return object(R"({"inputEnabled":false,"outputEnabled":false,"localAddress":"","inputProtocol":"sACN",
            "inputUniverse":100,"inputMulticast":true,"sourceAddress":"","startAddress":1,"cue16bit":false,
            "masterEnabled":false,"triggerOn":192,"triggerOff":64,"inputLoss":"Hold","directMappings":[],
            "outputMode":"Unicast","sacnTarget":"127.0.0.1","artnetTarget":"127.0.0.1","rate":30,"priority":100,
            "stopMode":"Reset"})");
    }

private slots:
    void missingRecordIsAllDefaults()
    {
        QCOMPARE(DmxSettings::read(QJsonValue()).toJson(), defaults());
        QCOMPARE(DmxSettings::read(QJsonValue(QStringLiteral("dmx"))).toJson(), defaults());
        QCOMPARE(DmxSettings::read(QJsonObject()).toJson(), defaults());
        // Catches a key added to both toJson() and defaults(), which equality alone would let
        // through.
        QCOMPARE(DmxSettings::read(QJsonObject()).toJson().size(), 20);
    }

    void mistypedKeysReadAsDefaults_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("bool as number") << QByteArray(R"({"inputEnabled":1,"cue16bit":"true"})");
        QTest::newRow("int as text") << QByteArray(R"({"rate":"44","startAddress":"5"})");
        // Fractions are not rounded: 1.5 gives the default universe 100, not 1 or 2.
        QTest::newRow("int as fraction") << QByteArray(R"({"inputUniverse":1.5,"triggerOn":200.25})");
        // 1e12 is a whole number but does not fit a 32-bit int, so priority falls back to 100
        // instead of being cut down.
        QTest::newRow("int beyond 32 bits") << QByteArray(R"({"priority":1e12,"triggerOff":-1e12})");
        QTest::newRow("text as number") << QByteArray(R"({"sacnTarget":5,"inputProtocol":1,"stopMode":null})");
        QTest::newRow("mappings as object") << QByteArray(R"({"directMappings":{"address":20}})");
        QTest::newRow("unknown keys dropped") << QByteArray(R"({"legacy":true,"mode":"x"})");
    }

    void mistypedKeysReadAsDefaults()
    {
        QFETCH(QByteArray, record);
        QCOMPARE(DmxSettings::read(object(record)).toJson(), defaults());
    }

    // The record breaks rules on purpose: trigger off 20 is above on 10, and the profile runs past
    // channel 512. If read() repaired such values, toJson() would no longer equal the record.
    void storedValuesAreKeptAsStored()
    {
        const QJsonObject record = object(R"({"inputEnabled":true,"outputEnabled":true,"localAddress":"10.1.1.1",
            "inputProtocol":"Art-Net","inputUniverse":0,"inputMulticast":false,"sourceAddress":"10.0.0.9",
            "startAddress":507,"cue16bit":true,"masterEnabled":true,"triggerOn":10,"triggerOff":20,"inputLoss":"Stop",
            "directMappings":[{"address":20,"cueId":"c3"}],"outputMode":"Multicast","sacnTarget":"",
            "artnetTarget":"2.0.0.1","rate":99,"priority":250,"stopMode":"Hold"})");
        const DmxSettings settings = DmxSettings::read(record);
        QCOMPARE(settings.toJson(), record);
        QVERIFY(settings.stopOnInputLoss());
        QVERIFY(!settings.resetOnStop());
        QVERIFY(settings.multicastOutput());
        // A 16-bit profile takes eight channels, here 507 to 514, so its end is the start plus 7.
        QCOMPARE(settings.profileEnd(), qint64(514));
    }

    // An empty problem means the rules are met. Messages are compared whole, so rewording one in
    // the settings code breaks these rows. Keys a row leaves out take their defaults.
    void rules_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("problem");
        const QString universe = QStringLiteral("Universe passt nicht zum Protokoll.");
        const QString triggers = QStringLiteral("Trigger AUS muss kleiner als EIN sein.");
        const QString profile = QStringLiteral("Steuerprofil überschreitet Kanal 512.");
        const QString sender = QStringLiteral("Ungültige Sender-IPv4.");
        const QString targets = QStringLiteral("Gültige IPv4-Zieladressen angeben.");
        QTest::newRow("defaults") << QByteArray("{}") << QString();
        QTest::newRow("sACN universe 0") << QByteArray(R"({"inputUniverse":0})") << universe;
        QTest::newRow("Art-Net universe 0") << QByteArray(R"({"inputProtocol":"Art-Net","inputUniverse":0})") << QString();
        QTest::newRow("sACN universe 32768") << QByteArray(R"({"inputUniverse":32768})") << QString();
        QTest::newRow("Art-Net universe 32768") << QByteArray(R"({"inputProtocol":"Art-Net","inputUniverse":32768})") << universe;
        QTest::newRow("sACN universe 64000") << QByteArray(R"({"inputUniverse":64000})") << universe;
        // No universe is valid for an unknown protocol, so even the default 100 is reported.
        QTest::newRow("unknown protocol") << QByteArray(R"({"inputProtocol":"KiNET"})") << universe;
        QTest::newRow("trigger off equal on") << QByteArray(R"({"triggerOn":100,"triggerOff":100})") << triggers;
        // An 8-bit profile takes seven channels, so 506 to 512 just fits. With 16 bits the same
        // start ends at 513, and 505 is the last one that fits.
        QTest::newRow("start 506 8-bit") << QByteArray(R"({"startAddress":506})") << QString();
        QTest::newRow("start 506 16-bit") << QByteArray(R"({"startAddress":506,"cue16bit":true})") << profile;
        // The start plus 7 exceeds a 32-bit int, so the end has to be computed in 64 bits to
        // compare correctly with 512.
        QTest::newRow("start at the integer limit") << QByteArray(R"({"startAddress":2147483647,"cue16bit":true})") << profile;
        QTest::newRow("start 505 16-bit") << QByteArray(R"({"startAddress":505,"cue16bit":true})") << QString();
        QTest::newRow("sender with blanks") << QByteArray(R"({"sourceAddress":" 10.0.0.1 "})") << QString();
        QTest::newRow("sender name") << QByteArray(R"({"sourceAddress":"desk"})") << sender;
        QTest::newRow("sender IPv6") << QByteArray(R"({"sourceAddress":"::1"})") << sender;
        // Targets are judged only while output is enabled. Multicast skips the sACN target but
        // still needs a valid Art-Net one.
        QTest::newRow("output off keeps any target") << QByteArray(R"({"sacnTarget":"x","artnetTarget":""})") << QString();
        QTest::newRow("unicast empty sACN target") << QByteArray(R"({"outputEnabled":true,"sacnTarget":""})") << targets;
        QTest::newRow("multicast ignores sACN target") << QByteArray(R"({"outputEnabled":true,"outputMode":"Multicast","sacnTarget":""})") << QString();
        QTest::newRow("multicast bad Art-Net target") << QByteArray(R"({"outputEnabled":true,"outputMode":"Multicast","artnetTarget":"node"})") << targets;
        // Off 250 is also above the default on 192, but the universe message is the one returned.
        QTest::newRow("first rule wins") << QByteArray(R"({"inputUniverse":0,"triggerOff":250})") << universe;
    }

    void rules()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, problem);
        QCOMPARE(DmxSettings::read(object(record)).problem(), problem);
    }

    // With the defaults the profile covers channels 1 to 7, so 8 is the first address free for a
    // mapping. A 16-bit profile takes 8 as well.
    void mappingRules_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("sound");
        QTest::newRow("none") << QByteArray("{}") << true;
        QTest::newRow("outside profile") << QByteArray(R"({"directMappings":[{"address":8,"cueId":"a"},{"address":512,"cueId":"b"}]})") << true;
        QTest::newRow("in profile") << QByteArray(R"({"directMappings":[{"address":7,"cueId":"a"}]})") << false;
        QTest::newRow("in 16-bit profile") << QByteArray(R"({"cue16bit":true,"directMappings":[{"address":8,"cueId":"a"}]})") << false;
        QTest::newRow("below moved profile") << QByteArray(R"({"startAddress":10,"directMappings":[{"address":9,"cueId":"a"}]})") << true;
        QTest::newRow("duplicate") << QByteArray(R"({"directMappings":[{"address":20,"cueId":"a"},{"address":20,"cueId":"b"}]})") << false;
        QTest::newRow("no cue") << QByteArray(R"({"directMappings":[{"address":20,"cueId":""}]})") << false;
        QTest::newRow("address 513") << QByteArray(R"({"directMappings":[{"address":513,"cueId":"a"}]})") << false;
        QTest::newRow("numeric cue id") << QByteArray(R"({"directMappings":[{"address":20,"cueId":4}]})") << true;
    }

    void mappingRules()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, sound);
        QCOMPARE(DmxSettings::read(object(record)).mappingProblem().isEmpty(), sound);
    }
};

QTEST_GUILESS_MAIN(DmxSettingsTest)
#include "dmxsettings_test.moc"
