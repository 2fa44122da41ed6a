/*
 * Checks how short MIDI messages are packed into one 32-bit number and read back. The status byte
 * sits lowest, then the number, then the value, and parts that cannot be packed give 0. Packing
 * and classifying are tested against fixed hexadecimal values, so a mistake shared by both
 * directions cannot hide; the round trip then covers the 16 channels for the four types.
 */
#include "control/midimessage.h"

#include <QTest>

class MidiMessageTest : public QObject {
    Q_OBJECT

private slots:
    void packs_data();
    void packs();
    void refusesInvalidParts_data();
    void refusesInvalidParts();
    void classifies_data();
    void classifies();
    void everyChannelRoundTrips();
};

void MidiMessageTest::packs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("value");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("note on channel 1") << "Note" << 1 << 60 << 127 << 0x7F3C90u;
    // Channel 3 is stored as 2 in the low half of the status byte: 0x80 + 2 is 0x82, then 64 is
    // 0x40 and 40 is 0x28.
    QTest::newRow("note off keeps its velocity") << "NoteOff" << 3 << 64 << 40 << 0x284082u;
    QTest::newRow("control change channel 2") << "CC" << 2 << 7 << 100 << 0x6407B1u;
    // A program change has one data byte, so 99 leaves no trace: 0xC0 + 15 is 0xCF, with 5 in the
    // byte above it.
    QTest::newRow("program change drops the value") << "PC" << 16 << 5 << 99 << 0x5CFu;
    QTest::newRow("program change value 0") << "PC" << 16 << 5 << 0 << 0x5CFu;
    QTest::newRow("lowest bytes") << "CC" << 1 << 0 << 0 << 0xB0u;
    QTest::newRow("highest bytes") << "Note" << 16 << 127 << 127 << 0x7F7F9Fu;
}

void MidiMessageTest::packs()
{
    QFETCH(QString, type);
    QFETCH(int, channel);
    QFETCH(int, number);
    QFETCH(int, value);
    QFETCH(quint32, expected);
    QCOMPARE(midiMessage(type, channel, number, value), expected);
}

void MidiMessageTest::refusesInvalidParts_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("value");
    QTest::newRow("channel 0") << "Note" << 0 << 60 << 100;
    QTest::newRow("channel 17") << "CC" << 17 << 60 << 100;
    QTest::newRow("number 128") << "Note" << 1 << 128 << 100;
    QTest::newRow("number -1") << "CC" << 1 << -1 << 100;
    QTest::newRow("value -1") << "Note" << 1 << 60 << -1;
    QTest::newRow("value 128") << "CC" << 1 << 60 << 128;
    // The value is range-checked even though a program change does not store it.
    QTest::newRow("program change value 128") << "PC" << 1 << 5 << 128;
    QTest::newRow("lower-case type") << "note" << 1 << 60 << 100;
    QTest::newRow("empty type") << "" << 1 << 60 << 100;
    QTest::newRow("pitch bend is no type") << "PitchBend" << 1 << 60 << 100;
}

void MidiMessageTest::refusesInvalidParts()
{
    QFETCH(QString, type);
    QFETCH(int, channel);
    QFETCH(int, number);
    QFETCH(int, value);
    // 0 can serve as the refusal because a real message has bit 7 of its status byte set.
    QCOMPARE(midiMessage(type, channel, number, value), 0u);
}

void MidiMessageTest::classifies_data()
{
    QTest::addColumn<quint32>("message");
    QTest::addColumn<QString>("type");
    QTest::newRow("note on") << 0x7F3C90u << "Note";
    QTest::newRow("note on velocity 0 is a note off") << 0x003C90u << "NoteOff";
    // Data bytes have seven bits, so 0x80 counts as velocity 0 and thus as a release.
    QTest::newRow("note on with only bit 7 of the velocity set") << 0x803C90u << "NoteOff";
    QTest::newRow("note off") << 0x403C8Fu << "NoteOff";
    QTest::newRow("control change") << 0x6407B1u << "CC";
    QTest::newRow("control change value 0") << 0x0007B1u << "CC";
    QTest::newRow("program change") << 0x5CFu << "PC";
    QTest::newRow("polyphonic pressure") << 0x403CA0u << "";
    QTest::newRow("channel pressure") << 0x40D0u << "";
    QTest::newRow("pitch bend") << 0x4000E0u << "";
    QTest::newRow("clock") << 0xF8u << "";
    QTest::newRow("active sensing") << 0xFEu << "";
    QTest::newRow("system exclusive") << 0xF0u << "";
    // The low byte 0x10 has bit 7 clear, so it is no status, whatever the other two bytes hold.
    QTest::newRow("no status byte") << 0x7F3C10u << "";
    QTest::newRow("no message") << 0u << "";
}

void MidiMessageTest::classifies()
{
    QFETCH(quint32, message);
    QFETCH(QString, type);
    QCOMPARE(midiMessageType(message), type);
    // QCOMPARE treats a null and an empty string as equal, so the stricter null result needs its
    // own check.
    if (type.isEmpty())
        QVERIFY(midiMessageType(message).isNull());
}

void MidiMessageTest::everyChannelRoundTrips()
{
    for (const QString& type : { QStringLiteral("Note"), QStringLiteral("NoteOff"), QStringLiteral("CC"), QStringLiteral("PC") }) {
        for (int channel = 1; channel <= 16; ++channel) {
            // Number and value differ so that swapped bytes show, and the value is not 0, which
            // would turn Note into NoteOff.
            const quint32 message = midiMessage(type, channel, 100, 101);
            QCOMPARE(midiMessageType(message), type);
            QCOMPARE(midiChannel(message), channel);
            QCOMPARE(midiNumber(message), 100);
            QCOMPARE(midiValue(message), type == QLatin1String("PC") ? 0 : 101);
        }
    }
}

QTEST_GUILESS_MAIN(MidiMessageTest)
#include "midimessage_test.moc"
