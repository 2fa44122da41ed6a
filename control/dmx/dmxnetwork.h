#pragma once

#include "control/dmx/dmxsettings.h"
#include "control/dmx/dmxwire.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <functional>

// The UDP ports of both protocols, for binding and as destination; fixed in a show, moved
// only by tests.
struct DmxPorts
{
    quint16 sacn = DmxWire::SacnPort;
    quint16 artNet = DmxWire::ArtNetPort;
};

// The network side of DMX: one UDP socket per protocol bound as the settings say (to the
// protocol's port when input is on, else to a port of its own, so that output never takes a
// receiver's port), sACN multicast join for the control universe, sending universes with
// per-universe sequence numbers, and receiving with every datagram checked before use. Output
// with a local address leaves from a socket bound to that address (sACN input from the group
// listens on every address, so sACN output then has a socket of its own); the bind alone
// chooses the source, so receivers on this machine and elsewhere are reached alike. A socket
// whose bind failed sends nothing. Malformed datagrams, the
// program's own echo and datagrams of a foreign interface are counted and dropped; a flood is
// read in bounded slices so it cannot starve the event loop. GUI thread only.
class DmxNetwork : public QObject
{
    Q_OBJECT

public:
    using Ports = DmxPorts;

    struct Counters
    {
        qint64 sent = 0; // datagrams the system took completely for delivery
        qint64 rejected = 0; // datagrams that did not decode
        qint64 echoes = 0; // own packets coming back, by digest or CID
        qint64 foreign = 0; // datagrams of another interface than the chosen one
    };

    static constexpr int DatagramsPerCall = 256;
    static constexpr int MaximumDatagramSize = 1500;
    static constexpr qint64 EchoWindowMs = 3000;
    static constexpr int DigestPruneThreshold = 1000;

    // clock gives the caller's milliseconds (the runtime's clock); ports are fixed in a show
    // and only tests move them.
    explicit DmxNetwork(std::function<qint64()> clock, Ports ports = Ports(), QObject* parent = nullptr);

    // The sACN component identifier of this process run.
    static QByteArray cid();

    // Closes the sockets, takes the settings and, when input or output is on, binds and joins.
    // False when something failed; the reason went out through failed().
    bool open(const DmxSettings& settings);
    void close();

    // True while either socket is bound.
    bool bound() const;

    // Sends every universe once with the settings of the last open(); terminated sends the
    // sACN stream-terminated option and skips Art-Net universes.
    void transmit(const QMap<QString, QByteArray>& universes, bool terminated);

    // Forgets sent-packet digests older than the echo window once more than the threshold
    // are kept.
    void pruneDigests();

    const Counters& counters() const { return count; }
    quint16 localPort(const QString& protocol) const;

signals:
    // A decoded frame that is not this run's own, with the sender's address.
    void received(const DmxWire::Frame& frame, const QHostAddress& sender);
    // A network problem as the status line shows it.
    void failed(const QString& text);

private:
    void bindSocket(QUdpSocket& socket, quint16 port, const QHostAddress& address);
    void joinControlUniverse();
    bool findInterface();
    void receive(QUdpSocket& socket);
    void handle(const QNetworkDatagram& datagram);
    QHostAddress target(const QString& protocol, int universe) const;
    void send(const QString& protocol, const QByteArray& packet, const QHostAddress& to);
    QUdpSocket& sacnOutput();

    std::function<qint64()> clock;
    Ports ports;
    DmxSettings settings;
    QUdpSocket sacnSocket;
    QUdpSocket artnetSocket;
    QUdpSocket sacnSender; // bound only while sacnSocket listens on every address for a local one
    QNetworkInterface networkInterface;
    QHostAddress localAddress;
    QMap<QString, int> sequences;
    QMap<QByteArray, qint64> sentDigests;
    Counters count;
};
