/*
 * Checks how a cue's JSON settings become a channel map, how interleaved samples are mixed onto
 * outputs by such a map, and what is reported for a sound device. The first two run from tables
 * with exact results. The device checks use a null device, where the answers are fixed, and the
 * default output if there is one, where mainly limits and consistency can be asserted.
 */
#include "output/audiorouting.h"

#include <QJsonDocument>
#include <QMediaDevices>
#include <QTest>

namespace {

// Text that does not parse gives an empty object rather than an error, so a typo in a row would
// quietly test the same thing as {}.
QJsonObject record(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray array(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

class AudioRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data();
    void mapping();
    void route_data();
    void route();
    void nullDevice();
    void realDevice();
};

void AudioRoutingTest::mapping_data()
{
    QTest::addColumn<QByteArray>("cue");
    QTest::addColumn<QByteArray>("expected");
    // A map whose length does not fit the mode is not used: a 5.1 cue with two entries falls back
    // to 1 to 6 in order.
    QTest::newRow("5.1 with a two-entry map") << QByteArray(R"({"audioMode": "5.1", "audioChannelMap": [3, 4]})") << QByteArray("[1,2,3,4,5,6]");
    QTest::newRow("stereo with a three-entry map") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [1, 2, 3]})") << QByteArray("[1,2]");
    QTest::newRow("stereo with its channels") << QByteArray(R"({"audioMode": "Stereo", "leftChannel": 5, "rightChannel": 6})") << QByteArray("[5,6]");
    QTest::newRow("mono with its map") << QByteArray(R"({"audioMode": "Mono", "audioChannelMap": [3]})") << QByteArray("[3]");
    QTest::newRow("lower-case stereo counts two") << QByteArray(R"({"audioMode": "stereo", "audioChannelMap": [7, 8]})") << QByteArray("[7,8]");
    QTest::newRow("missing mode") << QByteArray(R"({})") << QByteArray("[1,2]");
    // The entries are not range-checked at this stage: the 0 survives here, and route() gives such
    // an entry no output.
    QTest::newRow("7.1 map of eight kept unchanged") << QByteArray(R"({"audioMode": "7.1", "audioChannelMap": [8,7,6,5,4,3,2,0]})") << QByteArray("[8,7,6,5,4,3,2,0]");
    QTest::newRow("map not an array") << QByteArray(R"({"audioMode": "Mono", "audioChannelMap": 3})") << QByteArray("[1]");
}

void AudioRoutingTest::mapping()
{
    QFETCH(QByteArray, cue);
    QFETCH(QByteArray, expected);
    QCOMPARE(AudioRouting::mapping(record(cue)), array(expected));
}

void AudioRoutingTest::route_data()
{
    QTest::addColumn<QList<float>>("samples");
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<int>("outputChannels");
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QList<float>>("expected");
    // Entry i of the map is the output, counted from 1, for source channel i. Here both channels
    // add up on output 1: 0.75 + 0.5 = 1.25 is clamped to 1, 0.25 - 0.5 gives -0.25, and output 2
    // stays silent.
    QTest::newRow("both onto output 1, clamped")
        << QList<float> { 0.75f, 0.5f, 0.25f, -0.5f } << 2 << 2 << QByteArray("[1, 1]")
        << QList<float> { 1.0f, 0.0f, -0.25f, 0.0f };
    QTest::newRow("out of range entries route nothing")
        << QList<float> { 0.5f, 0.5f } << 2 << 2 << QByteArray("[0, 3]") << QList<float> { 0.0f, 0.0f };
    QTest::newRow("trailing partial frame ignored")
        << QList<float> { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f } << 2 << 2 << QByteArray("[2, 1]")
        << QList<float> { 0.2f, 0.1f, 0.4f, 0.3f, 0.6f, 0.5f };
    QTest::newRow("mono to channel 3 of 4")
        << QList<float> { 0.5f, -0.5f } << 1 << 4 << QByteArray("[3]")
        << QList<float> { 0, 0, 0.5f, 0, 0, 0, -0.5f, 0 };
    // The map is one entry short and its second entry is a string, so only the first source
    // channel is routed, to output 2.
    QTest::newRow("missing and non-numeric entries dropped")
        << QList<float> { 0.1f, 0.2f, 0.3f } << 3 << 2 << QByteArray(R"([2, "1"])")
        << QList<float> { 0.0f, 0.1f };
}

void AudioRoutingTest::route()
{
    QFETCH(QList<float>, samples);
    QFETCH(int, sourceChannels);
    QFETCH(int, outputChannels);
    QFETCH(QByteArray, map);
    QFETCH(QList<float>, expected);
    QCOMPARE(AudioRouting::route(samples, sourceChannels, outputChannels, array(map)), expected);
}

void AudioRoutingTest::nullDevice()
{
    const QAudioFormat format = AudioRouting::format(QAudioDevice(), 2);
    QVERIFY(!format.isValid());
    QCOMPARE(format.sampleRate(), 0);
    QCOMPARE(format.channelCount(), 0);
    QCOMPARE(AudioRouting::available(QAudioDevice()), 0);
}

void AudioRoutingTest::realDevice()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        QSKIP("no sound device in this environment");
    const QAudioFormat first = AudioRouting::format(device, 2);
    QCOMPARE(AudioRouting::format(device, 2), first);
    // An invalid format is an accepted answer for a real device, so rate and channel count are
    // checked only when the format is valid.
    if (first.isValid()) {
        QCOMPARE(first.sampleRate(), 48000);
        QCOMPARE(first.channelCount(), 2);
    }
    const int channels = AudioRouting::available(device);
    QVERIFY(channels >= 0 && channels <= 8);
    // The count is held to the device's own maximum as well as to eight; qMax keeps the bound at
    // zero if the device reports a negative number.
    QVERIFY(channels <= qMax(0, device.maximumChannelCount()));
}

QTEST_MAIN(AudioRoutingTest)
#include "audiorouting_test.moc"
