#pragma once

#include <QByteArray>
#include <QList>

// The body of one answer as the pieces that make it up, in order. A large piece (the text of a
// show's cue list) stays shared with whoever keeps it, so handing the body to a socket copies
// none of its bytes on the GUI thread.
struct ApiBody
{
    QList<QByteArray> pieces;

    qsizetype size() const
    {
        qsizetype bytes = 0;
        for (const QByteArray& piece : pieces)
            bytes += piece.size();
        return bytes;
    }

    QByteArray joined() const
    {
        QByteArray whole;
        whole.reserve(size());
        for (const QByteArray& piece : pieces)
            whole += piece;
        return whole;
    }
};
