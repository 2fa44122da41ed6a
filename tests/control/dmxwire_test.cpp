/*
 * Pins down the bytes DmxWire writes for sACN and Art-Net and the datagrams it accepts. Encoder
 * tests start from sacnFrame() or artNetFrame() and compare slices of the packet with literal
 * bytes. Decoder tests start from sacnPacket() or artPacket(), which are laid out by hand, and
 * change single fields to see whether decode() still accepts them. The round trips join both
 * directions and show which values the wire changes. Test data uses distinct, mostly nonzero
 * bytes, so that a shifted field or wrong padding shows up.
 */
#include "control/dmx/dmxwire.h"

#include <QTest>

#include <functional>

// Byte-exact packet layouts of both DMX wire formats and the acceptance rules of the decoder.
class DmxWireTest : public QObject
{
    Q_OBJECT

private:
    // Neighbouring slots differ by 7 modulo 256, so a shift by one slot changes the data. The
    // values start 3, 10, 17 and wrap from 255 at slot 36 to 6 at slot 37.
    static QByteArray levels()
    {
        QByteArray data(DmxWire::UniverseSize, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 7 + 3) & 0xFF);
        return data;
    }

    static QByteArray cid()
    {
        QByteArray bytes(16, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(0xA0 + i);
        return bytes;
    }

    // Priority and sequence are deliberately too large for the wire: 250 has to be clamped to 200,
    // and 300 has to be reduced to its low byte, 300 - 256 = 44.
    static DmxWire::Frame sacnFrame()
    {
        DmxWire::Frame frame;
        frame.protocol = QStringLiteral("sACN");
        frame.universe = 1;
        frame.priority = 250;
        frame.sequence = 300;
        frame.terminated = true;
        frame.data = levels();
        frame.cid = cid();
        return frame;
    }

    static DmxWire::Frame artNetFrame(int universe)
    {
        DmxWire::Frame frame;
        frame.protocol = QStringLiteral("Art-Net");
        frame.universe = universe;
        frame.sequence = 7;
        frame.data = levels();
        return frame;
    }

    // A well-formed sACN packet with slotCount slots, built field by field independently of
    // the encoder, so decoder tests do not lean on it.
    static QByteArray sacnPacket(int slotCount)
    {
        // 126 is the offset of the first slot: all headers plus the START code at offset 125.
        const int size = 126 + slotCount;
        QByteArray p(size, '\0');
        auto put = [&p](int pos, int value) { DmxWire::put16(p, pos, value); };
        put(0, 0x10);
        // The replacement has the same length as the bytes it replaces, so later offsets stay put.
        // The last three bytes of the 12-byte identifier remain zero from the initial fill.
        p.replace(4, 9, "ASC-E1.17");
        // The upper four bits hold the flags 0x7, the lower twelve the length from this field to
        // the end of the packet. The fields at 38 and 115 follow the same pattern from their own
        // offsets.
        put(16, 0x7000 + size - 16);
        p[21] = 4;
        p.replace(22, 16, cid());
        put(38, 0x7000 + size - 38);
        p[43] = 2;
        p[108] = char(100);
        p[111] = char(9);
        put(113, 5);
        put(115, 0x7000 + size - 115);
        p[117] = 2;
        p[118] = char(0xA1);
        put(121, 1);
        // The count includes the START code, hence one more than the slots.
        put(123, slotCount + 1);
        for (int i = 0; i < slotCount; ++i)
            p[126 + i] = char(i + 1);
        return p;
    }

    // Builds an Art-Net packet by hand with length data bytes after the 18-byte header.
    static QByteArray artPacket(int length)
    {
        QByteArray p(18 + length, '\0');
        // The explicit size 8 keeps the terminating zero in the identifier. Without it the array
        // would stop after seven characters and the replacement would shorten the packet, shifting
        // each later field.
        p.replace(0, 8, QByteArray("Art-Net\0", 8));
        p[9] = 0x50;
        p[11] = 14;
        p[12] = char(33);
        // The universe goes low byte first, giving 0x1234, while the length at 16 is written high
        // byte first by put16().
        p[14] = char(0x34);
        p[15] = char(0x12);
        DmxWire::put16(p, 16, length);
        // The data bytes run from 128 to 227 and are never zero, so they cannot be mistaken for
        // padding.
        for (int i = 0; i < length; ++i)
            p[18 + i] = char(0x80 + i % 100);
        return p;
    }

private slots:
    // The packet is 638 bytes long, which fixes the length fields: 638 - 16 = 622 = 0x26e, 638 -
    // 38 = 600 = 0x258 and 638 - 115 = 523 = 0x20b, each with the flags 0x7 on top.
    void sacnLayout_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("expected");
        auto row = [](const char* name, int offset, QByteArray bytes) { QTest::newRow(name) << offset << bytes; };
        row("preamble", 0, QByteArray::fromHex("0010"));
        row("postamble", 2, QByteArray::fromHex("0000"));
        row("ACN identifier", 4, QByteArray("ASC-E1.17\0\0\0", 12));
        row("root flags and length", 16, QByteArray::fromHex("726e"));
        row("root vector", 18, QByteArray::fromHex("00000004"));
        row("CID", 22, cid());
        row("framing flags and length", 38, QByteArray::fromHex("7258"));
        row("framing vector", 40, QByteArray::fromHex("00000002"));
        // 15 characters and 49 zeros fill the 64-byte name field from 44 to 107, right up to the
        // priority at 108.
        row("source name", 44, QByteArray("Trevask Lumorin") + QByteArray(49, '\0'));
        row("priority clamped", 108, QByteArray::fromHex("c8"));
        row("synchronization address", 109, QByteArray::fromHex("0000"));
        row("sequence low byte", 111, QByteArray::fromHex("2c"));
        row("options terminated", 112, QByteArray::fromHex("40"));
        row("universe", 113, QByteArray::fromHex("0001"));
        row("DMP flags and length", 115, QByteArray::fromHex("720b"));
        row("DMP vector and types", 117, QByteArray::fromHex("02a1"));
        row("first address and increment", 119, QByteArray::fromHex("00000001"));
        // 0x0201 is 513: the START code plus 512 slots.
        row("property count", 123, QByteArray::fromHex("0201"));
        row("START code", 125, QByteArray::fromHex("00"));
        row("slots", 126, levels());
    }

    void sacnLayout()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, expected);
        const QByteArray packet = DmxWire::encode(sacnFrame());
        QCOMPARE(packet.size(), 638);
        // Comparing hex text makes a failure print readable bytes.
        QCOMPARE(packet.mid(offset, expected.size()).toHex(), expected.toHex());
    }

    void sacnPriorityAndOptions_data()
    {
        QTest::addColumn<int>("priority");
        QTest::addColumn<bool>("terminated");
        QTest::addColumn<int>("wirePriority");
        QTest::addColumn<int>("options");
        QTest::newRow("below range") << -5 << false << 0 << 0x00;
        QTest::newRow("default") << 100 << false << 100 << 0x00;
        QTest::newRow("top") << 200 << true << 200 << 0x40;
    }

    void sacnPriorityAndOptions()
    {
        QFETCH(int, priority);
        QFETCH(bool, terminated);
        DmxWire::Frame frame = sacnFrame();
        frame.priority = priority;
        frame.terminated = terminated;
        QFETCH(int, wirePriority);
        QFETCH(int, options);
        const QByteArray packet = DmxWire::encode(frame);
        // The cast through quint8 matters where char is signed, as the byte for 200 would
        // otherwise read as -56.
        QCOMPARE(int(quint8(packet.at(108))), wirePriority);
        QCOMPARE(int(quint8(packet.at(112))), options);
    }

    void artNetLayout_data()
    {
        QTest::addColumn<int>("universe");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ID") << 1 << 0 << QByteArray("Art-Net\0", 8);
        QTest::newRow("OpCode little-endian") << 1 << 8 << QByteArray::fromHex("0050");
        QTest::newRow("ProtVer") << 1 << 10 << QByteArray::fromHex("000e");
        QTest::newRow("sequence and physical") << 1 << 12 << QByteArray::fromHex("0700");
        // 32767 is 0x7fff, so the low byte ff comes first. It is the highest universe that
        // encodes; 32768 is refused in unsendableFrames().
        QTest::newRow("top universe") << 32767 << 14 << QByteArray::fromHex("ff7f");
        QTest::newRow("universe 0x1234") << 0x1234 << 14 << QByteArray::fromHex("3412");
        QTest::newRow("length") << 1 << 16 << QByteArray::fromHex("0200");
        QTest::newRow("data") << 0 << 18 << levels();
    }

    void artNetLayout()
    {
        QFETCH(int, universe);
        QFETCH(int, offset);
        QFETCH(QByteArray, expected);
        const QByteArray packet = DmxWire::encode(artNetFrame(universe));
        QCOMPARE(packet.size(), 530);
        QCOMPARE(packet.mid(offset, expected.size()).toHex(), expected.toHex());
    }

    // Each row spoils one field and leaves the others encodable. Art-Net rows may carry an empty
    // CID, whereas sACN needs all 16 bytes. Protocol names have to match in case.
    void unsendableFrames_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("universe");
        QTest::addColumn<int>("dataSize");
        QTest::addColumn<int>("cidSize");
        QTest::newRow("Art-Net 32768") << "Art-Net" << 32768 << 512 << 0;
        QTest::newRow("Art-Net -1") << "Art-Net" << -1 << 512 << 0;
        QTest::newRow("sACN 0") << "sACN" << 0 << 512 << 16;
        QTest::newRow("sACN 64000") << "sACN" << 64000 << 512 << 16;
        QTest::newRow("511 slots") << "sACN" << 1 << 511 << 16;
        QTest::newRow("513 slots") << "Art-Net" << 1 << 513 << 0;
        QTest::newRow("short CID") << "sACN" << 1 << 512 << 15;
        QTest::newRow("protocol case") << "sacn" << 1 << 512 << 16;
        QTest::newRow("no protocol") << "" << 1 << 512 << 16;
    }

    void unsendableFrames()
    {
        QFETCH(QString, protocol);
        QFETCH(int, universe);
        QFETCH(int, dataSize);
        QFETCH(int, cidSize);
        DmxWire::Frame frame;
        frame.protocol = protocol;
        frame.universe = universe;
        frame.data = QByteArray(dataSize, '\1');
        frame.cid = QByteArray(cidSize, '\2');
        QVERIFY(DmxWire::encode(frame).isEmpty());
    }

    void roundTrips()
    {
        DmxWire::Frame decoded;
        QVERIFY(DmxWire::decode(DmxWire::encode(sacnFrame()), decoded));
        QCOMPARE(decoded.protocol, QStringLiteral("sACN"));
        QCOMPARE(decoded.universe, 1);
        // The clamped and shortened values come back, not the 250 and 300 the frame was given.
        QCOMPARE(decoded.priority, 200);
        QCOMPARE(decoded.sequence, 44);
        QVERIFY(decoded.terminated);
        QCOMPARE(decoded.cid, cid());
        QCOMPARE(decoded.data, levels());

        QVERIFY(DmxWire::decode(DmxWire::encode(artNetFrame(32767)), decoded));
        QCOMPARE(decoded.protocol, QStringLiteral("Art-Net"));
        QCOMPARE(decoded.universe, 32767);
        QCOMPARE(decoded.sequence, 7);
        // The Art-Net packet carries no priority, so decode() reports 100 instead of keeping the
        // 200 left in the reused frame.
        QCOMPARE(decoded.priority, 100);
        QVERIFY(decoded.cid.isEmpty());
        QVERIFY(!decoded.terminated);
        QCOMPARE(decoded.data, levels());
    }

    // Decoded data has 512 slots however few were sent, with zeros after the last one received.
    // With 24 slots the packet has 150 bytes and 488 slots are padded.
    void shortPacketsPad()
    {
        DmxWire::Frame frame;
        const QByteArray sacn = sacnPacket(24);
        QCOMPARE(sacn.size(), 150);
        QCOMPARE(sacn.mid(16, 2).toHex(), QByteArray("7086"));
        QCOMPARE(sacn.mid(38, 2).toHex(), QByteArray("7070"));
        QCOMPARE(sacn.mid(115, 2).toHex(), QByteArray("7023"));
        QVERIFY(DmxWire::decode(sacn, frame));
        QCOMPARE(frame.data.size(), 512);
        QCOMPARE(frame.data.left(24), sacn.mid(126));
        QCOMPARE(frame.data.mid(24), QByteArray(488, '\0'));
        QCOMPARE(frame.universe, 5);
        QCOMPARE(frame.sequence, 9);

        // A packet with the START code alone is valid and means a dark universe. The frame is
        // reused, so this also shows that the 24 earlier levels are gone.
        QVERIFY(DmxWire::decode(sacnPacket(0), frame));
        QCOMPARE(frame.data, QByteArray(512, '\0'));

        const QByteArray art = artPacket(2);
        QVERIFY(DmxWire::decode(art, frame));
        QCOMPARE(frame.universe, 0x1234);
        QCOMPARE(frame.sequence, 33);
        QCOMPARE(frame.data.left(2), art.mid(18));
        QCOMPARE(frame.data.mid(2), QByteArray(510, '\0'));
    }

    // Each row breaks one rule of an otherwise accepted packet.
    void rejects_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        // Builds a fresh packet for each row, so changes do not add up from one row to the next.
        auto sacn = [](const char* name, std::function<void(QByteArray&)> change) {
            QByteArray p = sacnPacket(512);
            change(p);
            QTest::newRow(name) << p;
        };
        auto art = [](const char* name, std::function<void(QByteArray&)> change) {
            QByteArray p = artPacket(512);
            change(p);
            QTest::newRow(name) << p;
        };
        QTest::newRow("empty") << QByteArray();
        // One byte short of the 18-byte Art-Net header, as the next row is one byte short of the
        // smallest sACN packet.
        QTest::newRow("17 bytes starting Art-Net") << QByteArray("Art-Net\0\0\x50\0\x0e\0\0\0\0\0", 17);
        QTest::newRow("sACN 125 bytes") << sacnPacket(0).left(125);
        sacn("preamble", [](QByteArray& p) { p[1] = 0x11; });
        sacn("postamble", [](QByteArray& p) { p[3] = 1; });
        sacn("identifier", [](QByteArray& p) { p[8] = 'X'; });
        sacn("identifier padding", [](QByteArray& p) { p[15] = 1; });
        sacn("root vector", [](QByteArray& p) { p[21] = 8; });
        sacn("framing vector", [](QByteArray& p) { p[43] = 1; });
        sacn("count 0", [](QByteArray& p) { DmxWire::put16(p, 123, 0); });
        sacn("count 514", [](QByteArray& p) { DmxWire::put16(p, 123, 514); });
        // The count says 500 while the packet carries 513 values, so the count has to match the
        // packet size exactly.
        sacn("count beyond length", [](QByteArray& p) { DmxWire::put16(p, 123, 500); });
        sacn("trailing byte", [](QByteArray& p) { p.append('\0'); });
        // One less than the correct 0x726e. The flags row below keeps the length right and changes
        // only the upper four bits.
        sacn("root length", [](QByteArray& p) { DmxWire::put16(p, 16, 0x726D); });
        sacn("root flags", [](QByteArray& p) { DmxWire::put16(p, 16, 0x626E); });
        sacn("framing length", [](QByteArray& p) { DmxWire::put16(p, 38, 0x7259); });
        sacn("DMP length", [](QByteArray& p) { DmxWire::put16(p, 115, 0x720A); });
        sacn("DMP vector", [](QByteArray& p) { p[117] = 1; });
        sacn("address type", [](QByteArray& p) { p[118] = char(0xA0); });
        sacn("first address", [](QByteArray& p) { p[120] = 1; });
        sacn("increment", [](QByteArray& p) { p[122] = 2; });
        sacn("alternate START code", [](QByteArray& p) { p[125] = char(0xCC); });
        // The decoder refuses a priority above 200, while the encoder clamps it.
        sacn("priority 201", [](QByteArray& p) { p[108] = char(201); });
        sacn("synchronization address", [](QByteArray& p) { p[110] = 1; });
        sacn("preview option", [](QByteArray& p) { p[112] = char(0x80); });
        sacn("force synchronization", [](QByteArray& p) { p[112] = char(0x20); });
        sacn("universe 0", [](QByteArray& p) { DmxWire::put16(p, 113, 0); });
        sacn("universe 64000", [](QByteArray& p) { DmxWire::put16(p, 113, 64000); });
        art("OpCode", [](QByteArray& p) { p[9] = 0x21; });
        art("OpCode byte order", [](QByteArray& p) { p[8] = 0x50; p[9] = 0; });
        art("ProtVer 13", [](QByteArray& p) { p[11] = 13; });
        art("Net bit 7", [](QByteArray& p) { p[15] = char(0x80); });
        art("trailing byte", [](QByteArray& p) { p.append('\0'); });
        art("missing byte", [](QByteArray& p) { p.chop(1); });
        // The packet is shortened along with the length field, so the odd length is the only thing
        // wrong. The rows for 0 and 514 adjust the size in the same way.
        art("length odd", [](QByteArray& p) { DmxWire::put16(p, 16, 511); p.chop(1); });
        art("length 0", [](QByteArray& p) { DmxWire::put16(p, 16, 0); p.truncate(18); });
        art("length 514", [](QByteArray& p) { DmxWire::put16(p, 16, 514); p.append(2, '\0'); });
        // An Art-Net identifier is never judged as sACN, whatever follows.
        QByteArray disguised = sacnPacket(512);
        disguised.replace(0, 8, QByteArray("Art-Net\0", 8));
        QTest::newRow("Art-Net ID on sACN body") << disguised;
    }

    void rejects()
    {
        QFETCH(QByteArray, datagram);
        DmxWire::Frame frame;
        frame.protocol = QStringLiteral("stale");
        QVERIFY(!DmxWire::decode(datagram, frame));
    }

    // Termination is reported through the frame rather than refused, and protocol versions above
    // 14 are accepted, unlike 13 in rejects_data().
    void acceptsTerminatedAndHigherProtocolVersion()
    {
        DmxWire::Frame frame;
        QByteArray sacn = sacnPacket(512);
        sacn[112] = char(0x40);
        QVERIFY(DmxWire::decode(sacn, frame));
        QVERIFY(frame.terminated);
        QByteArray art = artPacket(512);
        art[11] = 15;
        art[13] = char(0x55); // Physical is ignored
        QVERIFY(DmxWire::decode(art, frame));
    }

    // The first packet leaves priority 200, a CID and the terminated flag in the frame. None of
    // them may leak into the Art-Net result that follows.
    void decodeResetsFrame()
    {
        DmxWire::Frame frame;
        QVERIFY(DmxWire::decode(DmxWire::encode(sacnFrame()), frame));
        QVERIFY(DmxWire::decode(artPacket(512), frame));
        QCOMPARE(frame.priority, 100);
        QVERIFY(frame.cid.isEmpty());
        QVERIFY(!frame.terminated);
    }

    // The universe's high and low bytes form the last two parts of the group: 63999 is 249 * 256 +
    // 255, giving 249.255.
    void multicastGroups_data()
    {
        QTest::addColumn<int>("universe");
        QTest::addColumn<QString>("group");
        QTest::newRow("1") << 1 << "239.255.0.1";
        QTest::newRow("100") << 100 << "239.255.0.100";
        QTest::newRow("256") << 256 << "239.255.1.0";
        QTest::newRow("63999") << 63999 << "239.255.249.255";
    }

    void multicastGroups()
    {
        QFETCH(int, universe);
        QFETCH(QString, group);
        QCOMPARE(DmxWire::multicast(universe), QHostAddress(group));
    }

    // Both helpers work high byte first and at odd offsets, and put16() touches just two bytes.
    // The bytes used all have their top bit set, which would expose sign extension when they are
    // combined.
    void byteAccess()
    {
        QByteArray bytes(6, '\0');
        DmxWire::put16(bytes, 1, 0xBEEF);
        QCOMPARE(bytes.toHex(), QByteArray("00beef000000"));
        QCOMPARE(DmxWire::be32(QByteArray::fromHex("00deadbeef"), 1), quint32(0xDEADBEEF));
    }
};

// Runs the tests on QCoreApplication, without a GUI. The moc include after it brings in the
// generated code that a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(DmxWireTest)
#include "dmxwire_test.moc"
