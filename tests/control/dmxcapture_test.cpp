#include "control/dmx/dmxnetwork.h"
#include "control/dmx/dmxruntime.h"

#include "mediafixtures.h"
#include "dmxpacketcapture.h"
#include "ownnetwork.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>

// The show's DMX output as an independent dissector reads it: the runtime sends a playing cue's
// levels to 127.0.0.1 on the protocols' real ports while tshark captures lo (dmxpacketcapture.h).

namespace {

using DmxPacketCapture::Packet;
using DmxPacketCapture::Patience;
using DmxPacketCapture::dissect;
using DmxPacketCapture::on;

constexpr int Rate = 20; // packets per second: 50 ms apart, unlike the default of 30
constexpr int SacnUniverse = 7;
constexpr int ArtNetUniverse = 3;
constexpr int Priority = 150;

QJsonObject cut(const char* protocol, int universe, int channel, int channelEnd, int value)
{
    return QJsonObject{{"protocol", protocol}, {"universe", universe}, {"channel", channel},
                       {"channelEnd", channelEnd}, {"value", value}, {"holdMs", -1}};
}

QJsonObject outputRecord(bool enabled)
{
    return QJsonObject{{"outputEnabled", enabled}, {"localAddress", "127.0.0.1"}, {"sacnTarget", "127.0.0.1"},
                       {"artnetTarget", "127.0.0.1"}, {"rate", Rate}, {"priority", Priority}, {"stopMode", "Reset"}};
}

// Datagrams sent, as the status line counts them.
int sent(const Engine& engine)
{
    static const QRegularExpression tx(QStringLiteral("^RX 0 \\| TX (\\d+) \\|"));
    const QRegularExpressionMatch match = tx.match(engine.dmxStatus);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString cidText()
{
    return QUuid::fromRfc4122(DmxNetwork::cid()).toString(QUuid::WithoutBraces);
}

}

class DmxCaptureTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString tone;

    // Sequences go up by one from packet to packet; Art-Net leaves out 0.
    static void checkSequences(const QList<Packet>& packets, bool artNet)
    {
        QCOMPARE(packets.first().sequence, 1);
        for (qsizetype i = 1; i < packets.size(); ++i) {
            int next = (packets.at(i - 1).sequence + 1) & 0xFF;
            if (artNet && next == 0)
                next = 1;
            QCOMPARE(packets.at(i).sequence, next);
        }
    }

    // The steady stream, without the final packet that ending the output adds, keeps to the
    // rate: never faster, and not much slower even on a busy machine. The first slot sends on
    // two ticks in a row, so the mean interval is taken from the second packet on.
    static void checkSpacing(const QList<Packet>& stream)
    {
        const qsizetype n = stream.size();
        QVERIFY2(n >= 10, qPrintable(QString::number(n)));
        const double spanMs = (stream.last().timeS - stream.first().timeS) * 1000.0;
        const double intervalMs = 1000.0 / Rate;
        QVERIFY2(n <= spanMs / intervalMs + 2, qPrintable(QStringLiteral("%1 packets in %2 ms").arg(n).arg(spanMs)));
        const double meanMs = (stream.last().timeS - stream.at(1).timeS) * 1000.0 / double(n - 2);
        QVERIFY2(meanMs >= intervalMs - 2 && meanMs <= intervalMs * 1.5, qPrintable(QString::number(meanMs)));
    }

private slots:
    void initTestCase()
    {
        if (const QString missing = OwnNetwork::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY2(!DmxPacketCapture::tshark().isEmpty(), "tshark is missing: scripts/lumorin-env.sh installs it");
        QVERIFY(folder.isValid());
        tone = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("tone.wav"), 30);
        QVERIFY(!tone.isEmpty());
    }

    void streamAsTheDissectorsReadIt()
    {
        const QString file = folder.filePath(QStringLiteral("dmx.pcapng"));
        QProcess capture;
        QString reason;
        if (!DmxPacketCapture::start(capture, file, reason))
            QSKIP(qPrintable(reason));

        Engine engine;
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("mediaPath", tone);
        cue.insert("markers", QJsonArray{QJsonObject{
                                  {"positionMs", 0},
                                  {"actions", QJsonArray{cut("sACN", SacnUniverse, 1, 3, 200),
                                                         cut("Art-Net", ArtNetUniverse, 10, 10, 99)}}}});
        engine.cues = QJsonArray{cue};
        engine.selectedIndex = 0;
        engine.project.insert("dmxIO", outputRecord(true));
        {
            DmxRuntime runtime(engine);
            QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));
            // About two seconds of both universes on the wire, however slowly the cue starts.
            QTRY_VERIFY_WITH_TIMEOUT(sent(engine) >= 2 * 2 * Rate, Patience);
            engine.project.insert("dmxIO", outputRecord(false)); // ends the stream
            emit engine.changed();
            QTest::qWait(300); // the capture sees the last packets
        }
        QVERIFY(DmxPacketCapture::stop(capture));

        const QList<Packet> packets = dissect(file);
        const QList<Packet> sacn = on(packets, DmxWire::SacnPort);
        const QList<Packet> artNet = on(packets, DmxWire::ArtNetPort);
        QVERIFY2(sacn.size() >= 14 && artNet.size() >= 11,
                 qPrintable(QStringLiteral("%1 sACN, %2 Art-Net packets").arg(sacn.size()).arg(artNet.size())));

        const QString cid = cidText();
        for (const Packet& packet : sacn) {
            QCOMPARE(packet.sourceName, QStringLiteral("Trevask Lumorin"));
            QCOMPARE(packet.universe, SacnUniverse);
            QCOMPARE(packet.priority, Priority);
            QCOMPARE(packet.cid, cid);
            QCOMPARE(packet.levels.size(), 512);
        }
        for (const Packet& packet : artNet) {
            QCOMPARE(packet.opcode, 0x5000); // ArtDmx
            QCOMPARE(packet.version, 14);
            QCOMPARE(packet.length, 512);
            QCOMPARE(packet.universe, ArtNetUniverse);
            QCOMPARE(packet.levels.size(), 512);
        }
        checkSequences(sacn, false);
        checkSequences(artNet, true);

        // The stream ends with one packet of the reset levels and exactly three terminated ones;
        // Art-Net, which has no termination, gets only the reset levels.
        const qsizetype n = sacn.size();
        for (qsizetype i = 0; i < n; ++i)
            QCOMPARE(sacn.at(i).options, i >= n - 3 ? 0x40 : 0);
        for (qsizetype i = n - 4; i < n; ++i)
            QCOMPARE(sacn.at(i).levels.mid(0, 4), (QList<int>{0, 0, 0, 0}));
        QCOMPARE(artNet.last().levels.at(9), 0);

        // While the cue plays, its marker's levels are on the wire.
        const QList<Packet> sacnStream = sacn.mid(0, n - 4);
        const QList<Packet> artNetStream = artNet.mid(0, artNet.size() - 1);
        QCOMPARE(sacnStream.last().levels.mid(0, 4), (QList<int>{200, 200, 200, 0}));
        QCOMPARE(artNetStream.last().levels.mid(8, 3), (QList<int>{0, 99, 0}));
        checkSpacing(sacnStream);
        checkSpacing(artNetStream);
    }

    // A marker as the timeline editor saves it (its ten keys, 1 s into the cue) reaches the wire
    // when the cue's clock reaches it, not a send tick before, and its channel reads 0 until then.
    void savedMarkerAtItsTime()
    {
        const QString file = folder.filePath(QStringLiteral("marker.pcapng"));
        QProcess capture;
        QString reason;
        if (!DmxPacketCapture::start(capture, file, reason))
            QSKIP(qPrintable(reason));

        constexpr qint64 MarkerMs = 1000;
        const QJsonObject action{{"protocol", "sACN"}, {"universe", SacnUniverse}, {"channel", 10}, {"channelEnd", 10},
                                 {"value", 200}, {"transition", "Cut"}, {"fadeMs", 0}, {"delayMs", 0}, {"holdMs", -1},
                                 {"endAction", "Hold"}};
        Engine engine;
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("mediaPath", tone);
        cue.insert("markers", QJsonArray{QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"name", "Wash"},
                                                     {"positionMs", MarkerMs}, {"actions", QJsonArray{action}}}});
        engine.cues = QJsonArray{cue};
        engine.selectedIndex = 0;
        engine.project.insert("dmxIO", outputRecord(true));
        double crossedS = -1; // wall-clock time at which the cue's clock passed the marker
        {
            DmxRuntime runtime(engine);
            QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));
            QDeadlineTimer deadline(Patience);
            while (crossedS < 0 && !deadline.hasExpired()) {
                const qint64 position = engine.position();
                if (engine.playbackState() == QMediaPlayer::PlayingState && position >= MarkerMs)
                    crossedS = double(QDateTime::currentMSecsSinceEpoch() - (position - MarkerMs)) / 1000.0;
                else
                    QTest::qWait(2);
            }
            QVERIFY(crossedS > 0);
            QTest::qWait(500);
            engine.project.insert("dmxIO", outputRecord(false));
            emit engine.changed();
            QTest::qWait(300);
        }
        QVERIFY(DmxPacketCapture::stop(capture));

        const QList<Packet> sacn = on(dissect(file), DmxWire::SacnPort);
        const auto carries = [](const Packet& packet) { return packet.levels.size() >= 10 && packet.levels.at(9) == 200; };
        const auto first = std::find_if(sacn.begin(), sacn.end(), carries);
        QVERIFY2(first != sacn.end(), "the marker's level never reached the wire");
        QVERIFY(std::all_of(sacn.begin(), first, [](const Packet& p) { return p.levels.size() < 10 || p.levels.at(9) == 0; }));
        const double tickS = 1.0 / Rate;
        const QString where = QStringLiteral("marker level first on the wire %1 ms after the cue passed %2 ms (one tick: %3 ms)")
                                  .arg((first->timeS - crossedS) * 1000.0, 0, 'f', 1).arg(MarkerMs).arg(tickS * 1000.0);
        // Early is a fault of the program; how late it may be is the machine's, so the delay is
        // reported, not bounded.
        QVERIFY2(first->timeS >= crossedS - tickS, qPrintable(where));
        qInfo().noquote() << where;
    }
};

QTEST_MAIN(DmxCaptureTest)
#include "dmxcapture_test.moc"
