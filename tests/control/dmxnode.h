#pragma once

// The receiving end of the DMX tests: what a node's socket got within a bounded wait.

#include "control/dmx/dmxwire.h"

#include <QDeadlineTimer>
#include <QList>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

inline QList<DmxWire::Frame> drain(QUdpSocket& node, int waitMs)
{
    QList<DmxWire::Frame> frames;
    QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired()) {
        QTest::qWait(5);
        while (node.hasPendingDatagrams()) {
            DmxWire::Frame frame;
            if (DmxWire::decode(node.receiveDatagram().data(), frame))
                frames.append(frame);
        }
    }
    return frames;
}
