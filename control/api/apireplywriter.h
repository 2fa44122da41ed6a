#pragma once

#include "control/api/apibody.h"

#include <QObject>

class QTcpSocket;

// Hands one answer to its socket a slice at a time, the next slice once the kernel took the last.
// A status of a large show is megabytes; written in one call, the kernel copies it and, on the
// loopback or a fast link, already passes it up to the controller in that same call, a
// millisecond and more during which the processor it runs on is not given to the GUI thread when
// the show's tick wakes there. A slice keeps every such call short, and the thread gives the
// processor up between slices. Lives as a child of the socket; the socket closes after the last
// slice.
class ApiReplyWriter : public QObject
{
public:
    // The most a single write hands to the kernel.
    static constexpr qsizetype SliceBytes = 128 * 1024;

    static void start(QTcpSocket* socket, ApiBody body);

private:
    ApiReplyWriter(QTcpSocket* socket, ApiBody body);
    void writeMore();

    QTcpSocket* socket;
    ApiBody body;
    qsizetype piece = 0;
    qsizetype offset = 0;
};
