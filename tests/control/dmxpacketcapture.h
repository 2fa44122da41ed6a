#pragma once

// The show's DMX output as an independent dissector reads it: tshark captures the protocols'
// ports on lo into a file, and Wireshark's sACN and Art-Net dissectors read it back afterwards.
// For tests that tests/ownnetwork.sh runs in a network namespace of their own, so that the
// capture holds their packets and nothing else.

#include "control/dmx/dmxwire.h"
#include "mediafixtures.h"

#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace DmxPacketCapture {

constexpr int Patience = 30000;

// One captured datagram as the dissectors decoded it.
struct Packet
{
    double timeS = 0; // capture time, seconds since the epoch
    int port = 0;
    QString sourceName;
    int universe = -1;
    int sequence = -1;
    int priority = -1;
    int options = -1;
    QString cid;
    QList<int> levels; // slots from channel 1 on, as many as the dissector lists
    int opcode = -1; // Art-Net only, as are the two below
    int version = -1;
    int length = -1;

    // The level of a channel counted from 1, -1 when the packet does not reach it.
    int level(int channel) const { return levels.size() >= channel ? levels.at(channel - 1) : -1; }
};

inline QString tshark()
{
    return QStandardPaths::findExecutable(QStringLiteral("tshark"));
}

inline int number(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 0); // tshark writes hexadecimal fields as 0x..
    return ok ? value : -1;
}

// acn.dmx.data with decimal levels and zeros shown: a header row of slot numbers, then rows
// such as "001-020: 200 200 ... | 0 0 ..." whose levels follow the colon.
inline QList<int> sacnLevels(const QString& text)
{
    static const QRegularExpression level(QStringLiteral("^\\d+$"));
    QList<int> levels;
    for (const QString& row : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype colon = row.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        for (const QString& token : row.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (level.match(token).hasMatch())
                levels.append(token.toInt());
        }
    }
    return levels;
}

// The Art-Net levels straight from the datagram behind the 18-byte ArtDmx header.
inline QList<int> artNetLevels(const QString& payloadHex)
{
    const QByteArray payload = QByteArray::fromHex(payloadHex.toLatin1());
    QList<int> levels;
    for (qsizetype i = 18; i < payload.size(); ++i)
        levels.append(quint8(payload.at(i)));
    return levels;
}

// Starts tshark on lo for the two ports, writing to `file`; false when capturing is impossible
// here, with the reason.
inline bool start(QProcess& capture, const QString& file, QString& reason)
{
    const QString program = tshark();
    if (program.isEmpty()) {
        reason = QStringLiteral("tshark is missing: scripts/lumorin-env.sh installs it");
        return false;
    }
    capture.start(program, { "-i", "lo", "-f", "udp port 5568 or udp port 6454", "-w", file });
    QByteArray said;
    QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        if (capture.waitForReadyRead(100))
            said += capture.readAllStandardError();
        said += capture.readAllStandardError();
        if (said.contains("Capturing on"))
            return true;
        if (capture.state() == QProcess::NotRunning)
            break;
    }
    reason = QStringLiteral("tshark cannot capture on lo: ") + QString::fromLocal8Bit(said).trimmed();
    capture.kill();
    capture.waitForFinished();
    return false;
}

// Ends the capture; true once tshark has written its file and gone.
inline bool stop(QProcess& capture)
{
    capture.terminate();
    return capture.waitForFinished(Patience);
}

inline QList<Packet> dissect(const QString& file)
{
    const QStringList fields { "frame.time_epoch", "udp.dstport", "acn.dmx.source_name", "acn.dmx.universe",
                               "acn.dmx.seq_number", "acn.dmx.priority", "acn.dmx.options", "acn.cid",
                               "acn.dmx.data", "artnet.output.universe", "artnet.output.sequence", "udp.payload",
                               "artnet.header.opcode", "artnet.header.protver", "artnet.output.length" };
    QStringList arguments { "-r", file, "-d", "udp.port==5568,acn", "-o", "acn.dmx_enable:TRUE",
                            "-o", "acn.dmx_display_view:Decimal", "-o", "acn.dmx_display_zeros:TRUE",
                            "-o", "acn.dmx_display_leading_zeros:FALSE", "-T", "fields", "-E", "separator=/t",
                            "-E", "occurrence=a", "-E", "aggregator=," };
    for (const QString& field : fields)
        arguments << "-e" << field;
    QByteArray output;
    if (!MediaFixtures::run(tshark(), arguments, &output))
        return {};
    QList<Packet> packets;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList value = line.split(QLatin1Char('\t'));
        if (value.size() != fields.size())
            continue;
        Packet packet;
        packet.timeS = value.at(0).toDouble();
        packet.port = number(value.at(1));
        packet.sourceName = value.at(2);
        if (packet.port == DmxWire::SacnPort) {
            packet.universe = number(value.at(3));
            packet.sequence = number(value.at(4));
            packet.priority = number(value.at(5));
            packet.options = number(value.at(6));
            packet.cid = value.at(7);
            packet.levels = sacnLevels(value.at(8));
        } else {
            packet.universe = number(value.at(9));
            packet.sequence = number(value.at(10));
            packet.levels = artNetLevels(value.at(11));
            packet.opcode = number(value.at(12));
            packet.version = number(value.at(13));
            packet.length = number(value.at(14));
        }
        packets.append(packet);
    }
    return packets;
}

inline QList<Packet> on(const QList<Packet>& packets, int port)
{
    QList<Packet> selected;
    std::copy_if(packets.begin(), packets.end(), std::back_inserter(selected),
                 [port](const Packet& packet) { return packet.port == port; });
    return selected;
}

}
