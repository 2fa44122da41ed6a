#include "control/dmx/dmxnetwork.h"

#include "app/i18n.h"

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QUuid>

namespace {

constexpr auto BindMode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;

QByteArray digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool ipv4(const QHostAddress& address)
{
    return !address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol;
}

}

DmxNetwork::DmxNetwork(std::function<qint64()> clock, Ports ports, QObject* parent)
    : QObject(parent), clock(std::move(clock)), ports(ports)
{
    connect(&sacnSocket, &QUdpSocket::readyRead, this, [this] { receive(sacnSocket); });
    connect(&artnetSocket, &QUdpSocket::readyRead, this, [this] { receive(artnetSocket); });
}

QByteArray DmxNetwork::cid()
{
    // One identity per process run, so a desk sees one stable source however often the
    // settings change.
    static const QByteArray identity = QUuid::createUuid().toRfc4122();
    return identity;
}

bool DmxNetwork::open(const DmxSettings& next)
{
    close();
    settings = next;
    localAddress = QHostAddress(settings.localAddress);
    networkInterface = QNetworkInterface();
    if (!settings.inputEnabled && !settings.outputEnabled)
        return true;
    if (!localAddress.isNull() && !findInterface()) {
        emit failed(I18n::ui(QStringLiteral("DMX: Netzwerkinterface nicht verfügbar")));
        return false;
    }
    const QHostAddress any(QHostAddress::AnyIPv4);
    const QHostAddress local = localAddress.isNull() ? any : localAddress;
    if (!settings.inputEnabled) {
        // Output only: the sockets take ports of their own and leave the protocols' ports to
        // whoever receives there. On Linux a unicast datagram goes to the socket that bound
        // its port last, so a socket of ours on 5568 or 6454 would swallow what we send to a
        // node on this machine.
        bindSocket(sacnSocket, 0, local);
        bindSocket(artnetSocket, 0, local);
        return bound();
    }
    const bool wildcardSacn = settings.inputMulticast;
    bindSocket(sacnSocket, ports.sacn, wildcardSacn ? any : local);
    bindSocket(artnetSocket, ports.artNet, local);
    // The receiving socket listens on every address for the group; what goes out must still
    // leave from the local address, so sACN output gets a socket of its own bound there. When
    // the sACN port could not be had, sACN stays silent as with any failed bind.
    if (wildcardSacn && !localAddress.isNull() && settings.outputEnabled
        && sacnSocket.state() == QAbstractSocket::BoundState)
        bindSocket(sacnSender, 0, localAddress);
    // An unbound socket joins nothing; its bind failure stays the reason shown.
    if (settings.inputProtocol == DmxWire::sacn() && settings.inputMulticast
        && sacnSocket.state() == QAbstractSocket::BoundState)
        joinControlUniverse();
    return bound();
}

// The interface that carries the local address; with several, the last one listed wins.
bool DmxNetwork::findInterface()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& candidate : interfaces) {
        for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
            if (entry.ip() == localAddress)
                networkInterface = candidate;
        }
    }
    return networkInterface.isValid();
}

void DmxNetwork::bindSocket(QUdpSocket& socket, quint16 port, const QHostAddress& address)
{
    // A port of our own is never shared: the system then picks one nobody else holds.
    const auto mode = port == 0 ? QAbstractSocket::DontShareAddress : BindMode;
    if (!socket.bind(address, port, mode)) {
        emit failed(QStringLiteral("DMX Bind: ") + socket.errorString());
        return;
    }
    if (networkInterface.isValid())
        socket.setMulticastInterface(networkInterface);
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
}

void DmxNetwork::joinControlUniverse()
{
    const QHostAddress group = DmxWire::multicast(settings.inputUniverse);
    const bool joined = networkInterface.isValid() ? sacnSocket.joinMulticastGroup(group, networkInterface)
                                                   : sacnSocket.joinMulticastGroup(group);
    if (!joined)
        emit failed(QStringLiteral("DMX Multicast: ") + sacnSocket.errorString());
}

void DmxNetwork::close()
{
    sacnSocket.close();
    artnetSocket.close();
    sacnSender.close();
    sentDigests.clear();
}

bool DmxNetwork::bound() const
{
    return sacnSocket.state() == QAbstractSocket::BoundState || artnetSocket.state() == QAbstractSocket::BoundState;
}

quint16 DmxNetwork::localPort(const QString& protocol) const
{
    return protocol == DmxWire::artNet() ? artnetSocket.localPort() : sacnSocket.localPort();
}

void DmxNetwork::transmit(const QMap<QString, QByteArray>& universes, bool terminated)
{
    for (auto it = universes.cbegin(); it != universes.cend(); ++it) {
        const QString protocol = it.key().section(QLatin1Char(':'), 0, 0);
        const int universe = it.key().section(QLatin1Char(':'), 1).toInt();
        const bool artNet = protocol == DmxWire::artNet();
        if (artNet && terminated)
            continue;
        // The counter moves on even when this packet cannot go out, as a receiver expects.
        int sequence = (sequences.value(it.key()) + 1) & 0xFF;
        if (artNet && sequence == 0)
            sequence = 1; // Art-Net reserves 0 for senders that do not number their packets
        sequences[it.key()] = sequence;
        DmxWire::Frame frame;
        frame.protocol = protocol;
        frame.universe = universe;
        frame.data = it.value();
        frame.cid = cid();
        frame.priority = settings.priority;
        frame.sequence = sequence;
        frame.terminated = terminated;
        const QByteArray packet = DmxWire::encode(frame);
        if (packet.isEmpty())
            continue;
        const QHostAddress to = target(protocol, universe);
        if (!ipv4(to)) {
            emit failed(I18n::ui(QStringLiteral("DMX: gültige IPv4-Zieladresse erforderlich")));
            continue;
        }
        send(protocol, packet, to);
    }
}

QHostAddress DmxNetwork::target(const QString& protocol, int universe) const
{
    if (protocol == DmxWire::artNet())
        return QHostAddress(settings.artnetTarget);
    if (settings.multicastOutput())
        return DmxWire::multicast(universe);
    return QHostAddress(settings.sacnTarget);
}

void DmxNetwork::send(const QString& protocol, const QByteArray& packet, const QHostAddress& to)
{
    const bool artNet = protocol == DmxWire::artNet();
    const quint16 port = artNet ? ports.artNet : ports.sacn;
    QUdpSocket& socket = artNet ? artnetSocket : sacnOutput();
    // A socket whose bind failed stays silent: writing would bind it to a port of the system's
    // choosing behind the settings' back. The bind failure is the reason already shown.
    if (socket.state() != QAbstractSocket::BoundState)
        return;
    // The bind to the local address chooses the source, and the system routes as for any
    // datagram of that address: a receiver on this machine gets it over loopback, a remote one
    // over the interface. Naming the interface on each datagram instead would force even a
    // datagram for this machine out of that interface, where it is lost although the send
    // succeeds.
    if (socket.writeDatagram(packet, to, port) != packet.size()) {
        emit failed(QStringLiteral("DMX Send: ") + socket.errorString());
        return;
    }
    ++count.sent;
    sentDigests.insert(digest(packet), clock());
}

QUdpSocket& DmxNetwork::sacnOutput()
{
    return sacnSender.state() == QAbstractSocket::BoundState ? sacnSender : sacnSocket;
}

void DmxNetwork::pruneDigests()
{
    if (sentDigests.size() <= DigestPruneThreshold)
        return;
    const qint64 now = clock();
    for (auto it = sentDigests.begin(); it != sentDigests.end();) {
        if (now - it.value() > EchoWindowMs)
            it = sentDigests.erase(it);
        else
            ++it;
    }
}

// Reads a bounded slice; what is left raises readyRead again on the next event loop pass.
void DmxNetwork::receive(QUdpSocket& socket)
{
    for (int i = 0; i < DatagramsPerCall && socket.hasPendingDatagrams(); ++i) {
        const QNetworkDatagram datagram = socket.receiveDatagram(MaximumDatagramSize);
        if (!datagram.isValid())
            break;
        handle(datagram);
    }
}

void DmxNetwork::handle(const QNetworkDatagram& datagram)
{
    if (networkInterface.isValid() && datagram.interfaceIndex() != 0
        && datagram.interfaceIndex() != uint(networkInterface.index())) {
        ++count.foreign;
        return;
    }
    const QByteArray bytes = datagram.data();
    const auto sent = sentDigests.constFind(digest(bytes));
    if (sent != sentDigests.cend() && clock() - sent.value() < EchoWindowMs) {
        ++count.echoes;
        return;
    }
    DmxWire::Frame frame;
    if (!DmxWire::decode(bytes, frame)) {
        ++count.rejected;
        return;
    }
    if (frame.cid == cid()) {
        ++count.echoes;
        return;
    }
    emit received(frame, datagram.senderAddress());
}
