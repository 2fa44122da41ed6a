#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// The two DMX wire formats this system speaks: the E1.31 (sACN) data packet and the Art-Net
// ArtDmx packet. Encoding writes exactly one fixed layout per protocol; decoding accepts only
// packets that match their layout field by field, so nothing received from the network is read
// beyond its length or used before it has been checked. Stateless; safe on any thread.
namespace DmxWire {

inline constexpr int SacnPort = 5568;
inline constexpr int ArtNetPort = 6454;
inline constexpr int SacnPacketSize = 638;
inline constexpr int ArtNetPacketSize = 530;
inline constexpr int UniverseSize = 512;
inline constexpr int DefaultPriority = 100;
inline constexpr int MaximumPriority = 200;

// One DMX universe packet in memory.
struct Frame
{
    QString protocol; // "sACN" or "Art-Net"
    int universe = 0; // sACN 1..63999, Art-Net 0..32767
    int priority = DefaultPriority;
    int sequence = 0; // only the low 8 bits go on the wire
    QByteArray data; // 512 slots for encoding; always 512 after a successful decode
    QByteArray cid; // sACN component identifier, 16 bytes
    bool terminated = false; // sACN stream-terminated option
};

QString sacn();
QString artNet();

// True when the universe number lies in the range of the protocol; false for other protocols.
bool validUniverse(const QString& protocol, int universe);

// The sACN or ArtDmx packet of a frame; empty when the frame cannot be sent (data not 512
// bytes, an unknown protocol, a universe outside its protocol's range, an sACN CID that is not
// 16 bytes).
QByteArray encode(const Frame& frame);

// True when the datagram is an accepted ArtDmx or sACN data packet; the frame then holds its
// contents. The frame is reset first; after false its contents are meaningless.
bool decode(const QByteArray& datagram, Frame& frame);

// The sACN multicast group of a universe, 239.255.<high>.<low>.
QHostAddress multicast(int universe);

// Big-endian byte access; the caller guarantees the bounds.
void put16(QByteArray& bytes, int pos, int value);
quint32 be32(const QByteArray& bytes, int pos);

}
