/*
 * Checks how MIDI ports are listed and how a stored port is found again among the devices present.
 * A loopback platform stands in for the real one, and since init and cleanup run around each data
 * row, no device list carries over. Resolving goes by the exact name and needs the stored index
 * only to choose between equal names.
 */
#include "control/midiport.h"
#include "platform/midi/loopbackmidiports.h"

#include <QJsonDocument>
#include <QTest>

using MidiPlatform::Device;

Q_DECLARE_METATYPE(QList<Device>)

class MidiPortTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsDevicesOfOneDirection();
    void resolves_data();
    void resolves();

private:
    std::shared_ptr<MidiPlatform::LoopbackMidi> loopback;
};

void MidiPortTest::init()
{
    loopback = std::make_shared<MidiPlatform::LoopbackMidi>();
    MidiPlatform::installPlatformMidi(loopback);
}

void MidiPortTest::cleanup()
{
    // QtTest calls cleanup after a failed test too, so the loopback does not stay installed.
    MidiPlatform::installPlatformMidi(nullptr);
}

void MidiPortTest::listsDevicesOfOneDirection()
{
    loopback->setDevices(true, { { 0, "Keys" }, { 2, "Pads" } });
    loopback->setDevices(false, { { 0, "Synth" } });
    const QList<MidiPort> inputs = midiPorts(true);
    QCOMPARE(inputs.size(), 2);
    // The id is the device's own 2, not its position 1 in the list.
    QCOMPARE(inputs.at(1).id, 2u);
    QCOMPARE(inputs.at(1).name, QStringLiteral("Pads"));
    QCOMPARE(midiPorts(false).size(), 1);
    QCOMPARE(midiPorts(false).first().name, QStringLiteral("Synth"));
}

void MidiPortTest::resolves_data()
{
    QTest::addColumn<QList<Device>>("devices");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    const QList<Device> distinct { { 0, "Keys" }, { 1, "Pads" }, { 2, "Fader" } };
    const QList<Device> twins { { 0, "Keys" }, { 1, "Twin" }, { 2, "Twin" } };
    QTest::newRow("index and name match") << distinct << R"({"deviceIndex":1,"deviceName":"Pads"})" << 1;
    QTest::newRow("name moved to another index") << distinct << R"({"deviceIndex":0,"deviceName":"Fader"})" << 2;
    QTest::newRow("index beyond the list, name present") << distinct << R"({"deviceIndex":9,"deviceName":"Keys"})" << 0;
    // Index 1 exists but belongs to Pads; the index is no fallback, so Pads is not taken in place
    // of the lost device.
    QTest::newRow("device gone") << distinct << R"({"deviceIndex":1,"deviceName":"Drums"})" << -1;
    QTest::newRow("name compared case-sensitively") << distinct << R"({"deviceIndex":1,"deviceName":"pads"})" << -1;
    QTest::newRow("index alone is not enough") << distinct << R"({"deviceIndex":1})" << -1;
    QTest::newRow("missing index, unique name") << distinct << R"({"deviceName":"Fader"})" << 2;
    // Read as a number, the text would point at Fader; the unique name decides and gives 1.
    QTest::newRow("index that is no number") << distinct << R"({"deviceIndex":"2","deviceName":"Pads"})" << 1;
    QTest::newRow("twins told apart by index") << twins << R"({"deviceIndex":2,"deviceName":"Twin"})" << 2;
    // Two devices fit the name and index 0 is Keys, so the result is no port rather than a guess.
    QTest::newRow("twins, index matches neither") << twins << R"({"deviceIndex":0,"deviceName":"Twin"})" << -1;
    QTest::newRow("no devices") << QList<Device>() << R"({"deviceIndex":0,"deviceName":"Keys"})" << -1;
    // The result is the device id 3, not the list position 1.
    QTest::newRow("ids with a gap") << QList<Device> { { 0, "Keys" }, { 3, "Pads" } } << R"({"deviceIndex":1,"deviceName":"Pads"})" << 3;
}

void MidiPortTest::resolves()
{
    QFETCH(QList<Device>, devices);
    QFETCH(QString, stored);
    QFETCH(int, expected);
    const QJsonObject port = QJsonDocument::fromJson(stored.toUtf8()).object();
    loopback->setDevices(true, devices);
    QCOMPARE(resolveMidiPort(true, port), expected);
    // The other direction has its own list: here it is empty.
    QCOMPARE(resolveMidiPort(false, port), -1);
}

QTEST_GUILESS_MAIN(MidiPortTest)
#include "midiport_test.moc"
