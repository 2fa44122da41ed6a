/*
 * Builds and parses sACN and ArtDmx packets at fixed byte offsets. encode() checks the frame first
 * and then hands it to the writer of its protocol, which fills a zeroed buffer of fixed size.
 * decode() resets the frame, picks the parser by the Art-Net identifier, and fills in fields only
 * after the packet has passed its checks. The order of those checks matters: lengths are tested
 * before the fields behind them are read, since the byte helpers do no bounds handling of their
 * own.
 */
#include "control/dmx/dmxwire.h"

#include <algorithm>

namespace DmxWire {

namespace {

constexpr int SacnMinimumUniverse = 1;
constexpr int SacnMaximumUniverse = 63999;
constexpr int ArtNetMaximumUniverse = 32767;
constexpr int CidSize = 16;

// E1.31 data packet layout.
constexpr int SacnRootFlags = 16;
// The vectors here and in the framing layer are four bytes wide, so the encoder sets only the last
// one, at offset + 3.
constexpr int SacnRootVector = 18;
constexpr int SacnCid = 22;
constexpr int SacnFramingFlags = 38;
constexpr int SacnFramingVector = 40;
constexpr int SacnSourceName = 44;
constexpr int SacnPriority = 108;
constexpr int SacnSyncAddress = 109;
constexpr int SacnSequence = 111;
constexpr int SacnOptions = 112;
constexpr int SacnUniverse = 113;
constexpr int SacnDmpFlags = 115;
constexpr int SacnDmpVector = 117;
constexpr int SacnAddressType = 118;
constexpr int SacnFirstAddress = 119;
constexpr int SacnIncrement = 121;
// Counts the start code as well as the slots, so a full universe is 513.
constexpr int SacnCount = 123;
constexpr int SacnStartCode = 125;
constexpr int SacnSlots = 126;
// The upper four bits are flags, the lower twelve the length from this field to the packet's end.
// For 638 bytes the root field at 16 holds 0x7000 + 622 = 0x726E.
constexpr int SacnFlagsBase = 0x7000;
constexpr int SacnTerminatedOption = 0x40;
constexpr int SacnRefusedOptions = 0xA0; // preview data and force synchronization
constexpr char AcnIdentifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr char SourceName[] = "Trevask Lumorin";

// ArtDmx layout.
constexpr int ArtSequence = 12;
constexpr int ArtSubUni = 14;
constexpr int ArtNet = 15;
constexpr int ArtLength = 16;
constexpr int ArtHeader = 18;
constexpr int ArtProtocolVersion = 14;
constexpr char ArtIdentifier[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

int byteAt(const QByteArray& bytes, int pos)
{
    // Without the cast, a byte such as 0xA1 would be negative where char is signed and would fail
    // the comparisons.
    return quint8(bytes.at(pos));
}

int be16(const QByteArray& bytes, int pos)
{
    return (byteAt(bytes, pos) << 8) | byteAt(bytes, pos + 1);
}

bool startsWith(const QByteArray& bytes, int pos, const char* expected, int size)
{
    // The size test must come first, as it keeps std::equal inside the buffer.
    return bytes.size() >= pos + size && std::equal(expected, expected + size, bytes.constData() + pos);
}

// Fills a short universe with zeros up to 512 slots. Both decoders limit the length beforehand, so
// the padding count is not negative.
QByteArray padded(const QByteArray& values)
{
    QByteArray data = values;
    data.append(UniverseSize - values.size(), '\0');
    return data;
}

QByteArray encodeArtNet(const Frame& frame)
{
    QByteArray packet(ArtNetPacketSize, '\0');
    std::copy(ArtIdentifier, ArtIdentifier + sizeof ArtIdentifier, packet.data());
    packet[8] = 0x00; // OpDmx 0x5000, little-endian
    packet[9] = 0x50;
    put16(packet, 10, ArtProtocolVersion);
    packet[ArtSequence] = char(frame.sequence & 0xFF);
    packet[ArtSubUni] = char(frame.universe & 0xFF);
    // Universe 300 is split into 44 in the low byte and 1 here. No mask is needed because encode()
    // has limited the universe to 32767.
    packet[ArtNet] = char(frame.universe >> 8);
    put16(packet, ArtLength, UniverseSize);
    std::copy(frame.data.cbegin(), frame.data.cend(), packet.begin() + ArtHeader);
    return packet;
}

QByteArray encodeSacn(const Frame& frame)
{
    // The zero fill is part of the layout: the sync address, first address and start code are not
    // written below, and sacnData() expects them to be 0.
    QByteArray packet(SacnPacketSize, '\0');
    put16(packet, 0, 0x0010);
    std::copy(AcnIdentifier, AcnIdentifier + sizeof AcnIdentifier, packet.data() + 4);
    put16(packet, SacnRootFlags, SacnFlagsBase + SacnPacketSize - SacnRootFlags);
    packet[SacnRootVector + 3] = 0x04;
    std::copy(frame.cid.cbegin(), frame.cid.cend(), packet.begin() + SacnCid);
    put16(packet, SacnFramingFlags, SacnFlagsBase + SacnPacketSize - SacnFramingFlags);
    packet[SacnFramingVector + 3] = 0x02;
    // The terminating null is left out; the zeroed buffer already pads the name field.
    std::copy(SourceName, SourceName + sizeof SourceName - 1, packet.data() + SacnSourceName);
    // Clamped because sacnData() refuses a priority above 200.
    packet[SacnPriority] = char(std::clamp(frame.priority, 0, MaximumPriority));
    packet[SacnSequence] = char(frame.sequence & 0xFF);
    packet[SacnOptions] = char(frame.terminated ? SacnTerminatedOption : 0);
    put16(packet, SacnUniverse, frame.universe);
    put16(packet, SacnDmpFlags, SacnFlagsBase + SacnPacketSize - SacnDmpFlags);
    packet[SacnDmpVector] = 0x02;
    packet[SacnAddressType] = char(0xA1);
    put16(packet, SacnIncrement, 1);
    put16(packet, SacnCount, UniverseSize + 1);
    std::copy(frame.data.cbegin(), frame.data.cend(), packet.begin() + SacnSlots);
    return packet;
}

// A datagram that carries the Art-Net identifier is judged as ArtDmx only.
bool decodeArtNet(const QByteArray& datagram, Frame& frame)
{
    if (byteAt(datagram, 8) != 0x00 || byteAt(datagram, 9) != 0x50)
        return false;
    // Later protocol versions are accepted. With the top bit of the net byte clear, the universe
    // cannot exceed 127 * 256 + 255 = 32767.
    if (be16(datagram, 10) < ArtProtocolVersion || (byteAt(datagram, ArtNet) & 0x80) != 0)
        return false;
    const int length = be16(datagram, ArtLength);
    // The datagram must end exactly with its slots: a length of 24 needs 42 bytes, and trailing
    // bytes are refused.
    if (length % 2 != 0 || length < 2 || length > UniverseSize || datagram.size() != ArtHeader + length)
        return false;
    frame.protocol = artNet();
    frame.universe = byteAt(datagram, ArtNet) * 256 + byteAt(datagram, ArtSubUni);
    frame.sequence = byteAt(datagram, ArtSequence);
    frame.data = padded(datagram.mid(ArtHeader, length));
    return true;
}

bool sacnLayout(const QByteArray& datagram)
{
    const int size = int(datagram.size());
    // Guarantees that every fixed offset up to the start code can be read, here and in sacnData().
    if (size < SacnSlots)
        return false;
    if (be16(datagram, 0) != 0x0010 || be16(datagram, 2) != 0)
        return false;
    if (!startsWith(datagram, 4, AcnIdentifier, sizeof AcnIdentifier))
        return false;
    if (be32(datagram, SacnRootVector) != 4 || be32(datagram, SacnFramingVector) != 2)
        return false;
    const int count = be16(datagram, SacnCount);
    // A count of 25 means the start code and 24 slots, so the datagram must be 125 + 25 = 150
    // bytes long.
    if (count < 1 || count > UniverseSize + 1 || size != SacnStartCode + count)
        return false;
    // The three lengths are compared with the real datagram size, so shorter universes pass as
    // long as they are consistent.
    return be16(datagram, SacnRootFlags) == SacnFlagsBase + size - SacnRootFlags
        && be16(datagram, SacnFramingFlags) == SacnFlagsBase + size - SacnFramingFlags
        && be16(datagram, SacnDmpFlags) == SacnFlagsBase + size - SacnDmpFlags;
}

// Call only after sacnLayout() has succeeded, because the length is not checked again here.
bool sacnData(const QByteArray& datagram)
{
    return byteAt(datagram, SacnDmpVector) == 0x02 && byteAt(datagram, SacnAddressType) == 0xA1
        && be16(datagram, SacnFirstAddress) == 0 && be16(datagram, SacnIncrement) == 1
        && byteAt(datagram, SacnStartCode) == 0 && byteAt(datagram, SacnPriority) <= MaximumPriority
        && be16(datagram, SacnSyncAddress) == 0 && (byteAt(datagram, SacnOptions) & SacnRefusedOptions) == 0;
}

bool decodeSacn(const QByteArray& datagram, Frame& frame)
{
    if (!sacnLayout(datagram) || !sacnData(datagram))
        return false;
    const int universe = be16(datagram, SacnUniverse);
    if (universe < SacnMinimumUniverse || universe > SacnMaximumUniverse)
        return false;
    frame.protocol = sacn();
    frame.universe = universe;
    frame.cid = datagram.mid(SacnCid, CidSize);
    frame.sequence = byteAt(datagram, SacnSequence);
    frame.priority = byteAt(datagram, SacnPriority);
    // A terminated packet still decodes successfully with its data; the caller has to look at this
    // flag.
    frame.terminated = (byteAt(datagram, SacnOptions) & SacnTerminatedOption) != 0;
    frame.data = padded(datagram.mid(SacnSlots));
    return true;
}

}

QString sacn()
{
    return QStringLiteral("sACN");
}

QString artNet()
{
    return QStringLiteral("Art-Net");
}

bool validUniverse(const QString& protocol, int universe)
{
    // The comparison is case-sensitive, so "sacn" counts as an unknown protocol.
    if (protocol == sacn())
        return universe >= SacnMinimumUniverse && universe <= SacnMaximumUniverse;
    if (protocol == artNet())
        return universe >= 0 && universe <= ArtNetMaximumUniverse;
    return false;
}

QByteArray encode(const Frame& frame)
{
    // The size test also protects the encoders, which copy the whole data array into a fixed
    // buffer.
    if (frame.data.size() != UniverseSize || !validUniverse(frame.protocol, frame.universe))
        return {};
    if (frame.protocol == artNet())
        return encodeArtNet(frame);
    // Tested after the Art-Net branch because ArtDmx carries no CID.
    if (frame.cid.size() != CidSize)
        return {};
    return encodeSacn(frame);
}

bool decode(const QByteArray& datagram, Frame& frame)
{
    frame = Frame();
    // The length test covers the complete ArtDmx header, which decodeArtNet() reads unchecked. The
    // formats cannot be confused: sACN begins with a zero byte, Art-Net with 'A'.
    if (datagram.size() >= ArtHeader && startsWith(datagram, 0, ArtIdentifier, sizeof ArtIdentifier))
        return decodeArtNet(datagram, frame);
    return decodeSacn(datagram, frame);
}

QHostAddress multicast(int universe)
{
    // Universe 300 gives 239.255.1.44. The range is not checked here.
    return QHostAddress(QStringLiteral("239.255.%1.%2").arg(universe >> 8).arg(universe & 255));
}

void put16(QByteArray& bytes, int pos, int value)
{
    bytes[pos] = char((value >> 8) & 0xFF);
    bytes[pos + 1] = char(value & 0xFF);
}

quint32 be32(const QByteArray& bytes, int pos)
{
    // Each byte is widened to unsigned 32 bits before shifting, so a top byte of 0x80 or more does
    // not reach a sign bit.
    return (quint32(quint8(bytes.at(pos))) << 24) | (quint32(quint8(bytes.at(pos + 1))) << 16)
        | (quint32(quint8(bytes.at(pos + 2))) << 8) | quint32(quint8(bytes.at(pos + 3)));
}

}
