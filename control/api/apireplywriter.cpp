#include "control/api/apireplywriter.h"

#include <QTcpSocket>

#include <algorithm>

void ApiReplyWriter::start(QTcpSocket* socket, ApiBody body)
{
    auto* writer = new ApiReplyWriter(socket, std::move(body));
    writer->writeMore();
}

ApiReplyWriter::ApiReplyWriter(QTcpSocket* socket, ApiBody body)
    : QObject(socket)
    , socket(socket)
    , body(std::move(body))
{
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { writeMore(); });
}

// A slice refers to the body's bytes without copying them: the body lives as long as this
// writer, a child of the socket, so longer than the socket's buffer that holds the slice.
void ApiReplyWriter::writeMore()
{
    if (socket->bytesToWrite() > 0)
        return;
    while (piece < body.pieces.size() && offset >= body.pieces.at(piece).size()) {
        ++piece;
        offset = 0;
    }
    if (piece == body.pieces.size()) {
        disconnect(socket, &QTcpSocket::bytesWritten, this, nullptr);
        socket->disconnectFromHost();
        return;
    }
    const QByteArray& bytes = body.pieces.at(piece);
    const qsizetype length = std::min(SliceBytes, bytes.size() - offset);
    socket->write(QByteArray::fromRawData(bytes.constData() + offset, length));
    offset += length;
}
