#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QObject;

// One GET for a small document on the maker's web host (the update feed, the support link).
// The body is read as it arrives and the transfer is cut off as soon as it passes its limit, so
// a hostile or broken server cannot fill the memory; a transfer during which no data moves for
// the time-out ends; a redirect is followed only to https on the same host and port as the
// request, anything else (plain http, another host) ends the transfer. GUI thread.
namespace BoundedFetch {

struct Result
{
    QByteArray body;
    // Why the document could not be read; empty when it was.
    QString error;
};

struct Limits
{
    qint64 maximumBytes = 0;
    int transferTimeoutMs = 8000;
};

// Sends the request and calls `done` exactly once when it ends, unless `context` goes first.
void get(QNetworkAccessManager& network, const QUrl& url, Limits limits, QObject* context,
         std::function<void(const Result&)> done);

}
