#include "control/dmx/dmxwire.h"

#include <QRandomGenerator>
#include <QTest>

// Seeded mutation fuzzing of the DMX decoder: whatever arrives, decoding must stay inside the
// datagram, and everything it accepts must be a frame the rest of the system can trust.
class DmxWireFuzzTest : public QObject
{
    Q_OBJECT

private:
    static QByteArray seedPacket(QRandomGenerator& random)
    {
        DmxWire::Frame frame;
        frame.data = QByteArray(DmxWire::UniverseSize, '\0');
        for (char& slot : frame.data)
            slot = char(random.bounded(256));
        frame.sequence = random.bounded(256);
        if (random.bounded(2) == 0) {
            frame.protocol = DmxWire::artNet();
            frame.universe = random.bounded(32768);
        } else {
            frame.protocol = DmxWire::sacn();
            frame.universe = 1 + random.bounded(63999);
            frame.priority = random.bounded(201);
            frame.cid = QByteArray(16, char(random.bounded(256)));
            frame.terminated = random.bounded(4) == 0;
        }
        return DmxWire::encode(frame);
    }

    // Field-aware mutations near the header plus blind ones anywhere, so the fuzzer reaches
    // both the early rejections and the accepting paths.
    static void mutate(QByteArray& packet, QRandomGenerator& random)
    {
        const int steps = 1 + random.bounded(4);
        for (int step = 0; step < steps; ++step) {
            switch (random.bounded(8)) {
            case 0:
                if (!packet.isEmpty())
                    packet[random.bounded(int(packet.size()))] ^= char(1 << random.bounded(8));
                break;
            case 1:
                if (!packet.isEmpty())
                    packet[random.bounded(qMin(int(packet.size()), 130))] = char(random.bounded(256));
                break;
            case 2:
                packet.truncate(random.bounded(int(packet.size()) + 1));
                break;
            case 3:
                packet.append(QByteArray(random.bounded(8), char(random.bounded(256))));
                break;
            case 4: { // keep the lengths consistent with a new size, so deep checks run
                const int count = random.bounded(514);
                packet.resize(125 + count, char(random.bounded(256)));
                if (packet.size() >= 125) {
                    DmxWire::put16(packet, 123, count);
                    DmxWire::put16(packet, 16, 0x7000 + int(packet.size()) - 16);
                    DmxWire::put16(packet, 38, 0x7000 + int(packet.size()) - 38);
                    DmxWire::put16(packet, 115, 0x7000 + int(packet.size()) - 115);
                }
                break;
            }
            case 5: { // an ArtDmx length field, sometimes matching the new size
                if (packet.size() >= 18) {
                    const int length = random.bounded(600);
                    DmxWire::put16(packet, 16, length);
                    if (random.bounded(2) == 0)
                        packet.resize(18 + length, char(random.bounded(256)));
                }
                break;
            }
            case 6:
                packet = packet.left(random.bounded(int(packet.size()) + 1)) + QByteArray("Art-Net\0", 8);
                break;
            default:
                break; // an unchanged packet now and then checks the accepting path
            }
        }
    }

    static void checkAccepted(const DmxWire::Frame& frame)
    {
        QCOMPARE(frame.data.size(), DmxWire::UniverseSize);
        QVERIFY(DmxWire::validUniverse(frame.protocol, frame.universe));
        QVERIFY(frame.sequence >= 0 && frame.sequence <= 255);
        QVERIFY(frame.priority >= 0 && frame.priority <= 200);
        if (frame.protocol == DmxWire::sacn())
            QCOMPARE(frame.cid.size(), 16);
        else
            QVERIFY(frame.cid.isEmpty() && !frame.terminated && frame.priority == 100);
        // An accepted frame survives another encode and decode unchanged.
        DmxWire::Frame again;
        DmxWire::Frame sendable = frame;
        QVERIFY(DmxWire::decode(DmxWire::encode(sendable), again));
        QCOMPARE(again.data, frame.data);
        QCOMPARE(again.universe, frame.universe);
        QCOMPARE(again.sequence, frame.sequence);
    }

private slots:
    void mutatedPackets()
    {
        QRandomGenerator random(0x4C554D4F);
        int accepted = 0;
        int rejected = 0;
        for (int i = 0; i < 100000; ++i) {
            QByteArray packet = seedPacket(random);
            mutate(packet, random);
            // A detached copy of exactly the datagram's size, so a sanitizer sees any read past it.
            const QByteArray datagram(packet.constData(), packet.size());
            DmxWire::Frame frame;
            if (DmxWire::decode(datagram, frame)) {
                ++accepted;
                checkAccepted(frame);
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("packet %1: %2").arg(i).arg(QString::fromLatin1(datagram.toHex()))));
            } else {
                ++rejected;
            }
        }
        qInfo("accepted %d, rejected %d", accepted, rejected);
        QVERIFY(accepted > 1000);
        QVERIFY(rejected > 1000);
    }

    void randomBytes()
    {
        QRandomGenerator random(7);
        for (int i = 0; i < 20000; ++i) {
            QByteArray bytes(random.bounded(700), '\0');
            for (char& b : bytes)
                b = char(random.bounded(256));
            if (random.bounded(2) == 0 && bytes.size() >= 8)
                bytes.replace(0, 8, QByteArray("Art-Net\0", 8));
            DmxWire::Frame frame;
            if (DmxWire::decode(bytes, frame))
                checkAccepted(frame);
        }
    }
};

QTEST_GUILESS_MAIN(DmxWireFuzzTest)
#include "dmxwirefuzz_test.moc"
