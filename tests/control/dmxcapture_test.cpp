#include "control/dmx/dmxnetwork.h"
#include "control/dmx/dmxruntime.h"

#include "mediafixtures.h"
#include "cpuwaits.h"
#include "markerlateness.h"
#include "dmxpacketcapture.h"
#include "playerreports.h"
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

// The capture's times are the wall clock's.
double wallNowS()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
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

private:
    // What a cue with markers sent while it played, the player's reports meanwhile, and how long
    // the machine kept the test's threads waiting for a processor then.
    struct Played
    {
        QList<Packet> sacn;
        QList<PlayerReports::Report> reports;
        CpuWaits waits{wallNowS};
    };

    // A marker as the timeline editor saves it (its ten keys): a cut of one sACN channel.
    static QJsonObject savedMarker(qint64 positionMs, int channel, int value)
    {
        const QJsonObject action{{"protocol", "sACN"}, {"universe", SacnUniverse}, {"channel", channel},
                                 {"channelEnd", channel}, {"value", value}, {"transition", "Cut"}, {"fadeMs", 0},
                                 {"delayMs", 0}, {"holdMs", -1}, {"endAction", "Hold"}};
        return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"name", "Wash"},
                           {"positionMs", positionMs}, {"actions", QJsonArray{action}}};
    }

    // Plays the tone as a cue with these markers on the engine's own player, the runtime sending
    // to lo while tshark captures, until the player has reported untilMs. Its reports are read
    // from the engine's position as the engine announces them.
    void play(const QString& name, const QJsonArray& markers, qint64 untilMs, Played& played)
    {
        const QString file = folder.filePath(name);
        QProcess capture;
        QString reason;
        if (!DmxPacketCapture::start(capture, file, reason))
            QSKIP(qPrintable(reason));

        Engine engine;
        QJsonObject cue = engine.defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert("mediaPath", tone);
        cue.insert("markers", markers);
        engine.cues = QJsonArray{cue};
        engine.selectedIndex = 0;
        engine.project.insert("dmxIO", outputRecord(true));
        {
            DmxRuntime runtime(engine);
            PlayerReports reports(engine, wallNowS);
            played.waits.sample();
            QVERIFY2(engine.command("play", {}), qPrintable(engine.lastError));
            QDeadlineTimer deadline(Patience);
            while (reports.lastPositionMs() < untilMs && !deadline.hasExpired()) {
                QTest::qWait(5);
                played.waits.sample();
            }
            reports.stop();
            played.reports = reports.all();
            QVERIFY(reports.lastPositionMs() >= untilMs);
            const QDeadlineTimer after(500);
            while (!after.hasExpired()) {
                QTest::qWait(5);
                played.waits.sample();
            }
            engine.project.insert("dmxIO", outputRecord(false));
            emit engine.changed();
            QTest::qWait(300);
        }
        QVERIFY(DmxPacketCapture::stop(capture));
        played.sacn = on(dissect(file), DmxWire::SacnPort);
    }

private slots:
    // Markers as the timeline editor saves them reach the wire when the cue's clock reaches them:
    // not before, and within two runtime ticks after, although the engine's own player reports
    // its position only every few tens of milliseconds. Their times fall at different points
    // between two reports and between two packet slots. A channel reads 0 until its marker. The
    // time a loaded machine kept the GUI thread, where the runtime ticks, waiting for a processor
    // is not the runtime's lateness (cpuwaits.h).
    void savedMarkersAtTheirTimes()
    {
        const QList<qint64> times{1000, 1290, 1580, 1870, 2160, 2450};
        constexpr int FirstChannel = 10;
        QJsonArray markers;
        for (qsizetype i = 0; i < times.size(); ++i)
            markers.append(savedMarker(times.at(i), FirstChannel + int(i), 200));
        const double sendTickMs = 1000.0 / Rate;
        // The cue plays again until half the markers are judged (markerlateness.h), three times
        // at most. A machine that holds the GUI thread through every play leaves nothing to judge.
        // A loaded machine holds a due tick or a report back now and then, so the median is
        // bounded: two ticks and a few ms. A marker seen only on the player's next report, then
        // sent on the next packet slot, is several tens of ms late.
        MarkerLateness lateness(2 * DmxRuntime::TickMs + 5);
        const qsizetype wanted = times.size() / 2;
        for (int round = 0; round < 3 && lateness.judged() < wanted; ++round) {
            Played played;
            play(QStringLiteral("markers-%1.pcapng").arg(round), markers, times.last(), played);
            if (QTest::currentTestResolved())
                return;
            QStringList measured;
            for (qsizetype i = 0; i < times.size(); ++i) {
                const int channel = FirstChannel + int(i);
                const auto carries = [channel](const Packet& packet) { return packet.level(channel) == 200; };
                const auto first = std::find_if(played.sacn.begin(), played.sacn.end(), carries);
                QVERIFY2(first != played.sacn.end(),
                         qPrintable(QStringLiteral("marker %1 never reached the wire in %2 sACN packets, the player's last report %3 ms")
                                        .arg(times.at(i)).arg(played.sacn.size()).arg(played.reports.last().positionMs)));
                QVERIFY(std::all_of(played.sacn.begin(), first, [channel](const Packet& p) { return p.level(channel) <= 0; }));
                measured.append(lateness.add(played.waits, PlayerReports::crossedS(played.reports, times.at(i)), first->timeS));
            }
            qInfo().noquote() << QStringLiteral("marker levels first on the wire %1 ms after the cue passed them, before the machine's waits are taken off")
                                     .arg(measured.join(QStringLiteral(", ")));
        }
        if (lateness.judged() < wanted)
            QSKIP(qPrintable(QStringLiteral("the machine kept the GUI thread waiting for a processor through three plays: "
                                            "%1 markers could be judged").arg(lateness.judged())));
        const QString where = QStringLiteral("judged marker levels first on the wire %1 ms after the cue passed them, less the machine's waits "
                                             "(one runtime tick: %2 ms, one packet: %3 ms)")
                                  .arg(lateness.said()).arg(DmxRuntime::TickMs).arg(sendTickMs);
        qInfo().noquote() << where;
        // Early is a fault of the program; a packet interval of slack is the reports' own
        // reading error on a busy machine.
        QVERIFY2(lateness.earliestMs() >= -sendTickMs, qPrintable(where));
        QVERIFY2(lateness.medianWithinBound(), qPrintable(where));
    }

    // Markers closer together than the packet interval never make the stream faster than the
    // configured rate: any Rate + 2 packets in a row span at least a second (less a few ms of
    // capture jitter), so no second holds more than the rate and the one packet that a late
    // tick may add. Nor do they slow it down much, although a packet may wait for a change that
    // is due. The last marker's level still reaches the wire.
    void closeMarkersKeepTheRate()
    {
        QJsonArray markers;
        constexpr qint64 LastMs = 2000;
        for (qint64 t = 500; t <= LastMs; t += 10)
            markers.append(savedMarker(t, 20, t == LastMs ? 77 : int(100 + t % 100)));
        Played played;
        play(QStringLiteral("close.pcapng"), markers, LastMs, played);
        if (QTest::currentTestResolved())
            return;

        const QList<Packet> stream = played.sacn.mid(0, played.sacn.size() - 4); // without the ending
        QVERIFY2(stream.size() > Rate + 2, qPrintable(QString::number(stream.size())));
        checkSpacing(stream);
        if (QTest::currentTestFailed())
            return;
        constexpr double JitterS = 0.003;
        for (qsizetype i = 0; i + Rate + 1 < stream.size(); ++i) {
            const double spanS = stream.at(i + Rate + 1).timeS - stream.at(i).timeS;
            QVERIFY2(spanS >= 1.0 - JitterS,
                     qPrintable(QStringLiteral("%1 packets from %2 within %3 ms").arg(Rate + 2).arg(i).arg(spanS * 1000.0)));
        }
        QCOMPARE(stream.last().level(20), 77);
    }
};

QTEST_MAIN(DmxCaptureTest)
#include "dmxcapture_test.moc"
