/*
 * Fetches one URL into memory under a byte limit and hands the outcome to a callback. get() checks
 * the address, starts the request and ties the reply's signals to one shared Transfer, whose
 * handlers watch the declared length, the arriving bytes, redirects and the end. Whichever handler
 * first finds a reason to stop calls finish(); the finished flag turns later signals into no-ops,
 * and deliver() queues the answer.
 */
#include "control/boundedfetch.h"

#include "control/updatecheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace BoundedFetch {

namespace {

// A few hops are plenty for a static file; a loop ends here.
constexpr int MaximumRedirects = 3;

// The state of one transfer, shared by the reply's handlers.
struct Transfer
{
    QNetworkReply* reply = nullptr;
    QUrl url;
    Limits limits;
    QPointer<QObject> context;
    std::function<void(const Result&)> done;
    Result result;
    bool finished = false;

    // Ends the transfer once, with an error when given; aborting the reply re-enters the
    // handlers through its finished signal, which then do nothing. The answer is delivered from
    // the event loop, never from inside the reply's own signal.
    void finish(const QString& error)
    {
        if (finished)
            return;
        // Set before abort(), which emits finished synchronously and so runs complete() from
        // inside this call.
        finished = true;
        result.error = error;
        if (!error.isEmpty())
            result.body.clear();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
        deliver();
    }

    void deliver()
    {
        if (!context)
            return;
        // The queued call belongs to the context, so Qt drops it if the context is destroyed
        // first. It carries copies of the result and callback because the transfer may be gone by
        // then.
        QMetaObject::invokeMethod(context, [answer = result, done = done] { done(answer); }, Qt::QueuedConnection);
    }

    void read()
    {
        if (finished)
            return;
        const qint64 room = limits.maximumBytes - result.body.size();
        // The extra byte tells a full body from one that is too long: with a limit of 100 and 100
        // bytes held, room is 0, and one more byte makes 101 and ends the transfer.
        result.body += reply->read(room + 1);
        if (result.body.size() > limits.maximumBytes)
            finish(QStringLiteral("document larger than %1 bytes").arg(limits.maximumBytes));
    }

    void checkDeclaredLength()
    {
        if (finished)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Stops an oversized document before its body is read; a reply that declares no length is
        // left to the count in read().
        if (length.isValid() && length.toLongLong() > limits.maximumBytes)
            finish(QStringLiteral("document of %1 bytes, larger than %2").arg(length.toLongLong()).arg(limits.maximumBytes));
    }

    void redirect(const QUrl& target)
    {
        if (finished)
            return;
        // Each hop is compared with the address first requested, not with the previous hop. The
        // user-verified policy holds the redirect until redirectAllowed is emitted.
        if (!UpdateCheck::trusted(target, url)) {
            finish(QStringLiteral("redirect to %1 refused").arg(target.toDisplayString(QUrl::RemoveUserInfo)));
            return;
        }
        emit reply->redirectAllowed();
    }

    void complete()
    {
        if (finished)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            finish(reply->errorString());
            return;
        }
        // Collects bytes still buffered in the reply; this can itself pass the limit and finish
        // the transfer, hence the second check.
        read();
        if (finished)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply without a status attribute gives 0 and counts as a failure.
        finish(status >= 200 && status < 300 ? QString() : QStringLiteral("HTTP status %1").arg(status));
    }
};

}

void get(QNetworkAccessManager& network, const QUrl& url, Limits limits, QObject* context,
         std::function<void(const Result&)> done)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(limits.transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaximumRedirects);
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    transfer->limits = limits;
    transfer->context = context;
    transfer->done = std::move(done);
    // A link that is not https on a host never leaves the program.
    if (!UpdateCheck::trusted(url, url)) {
        // There is no reply yet for finish() to use, so the outcome is set by hand; it is still
        // queued, so done never runs inside get().
        transfer->finished = true;
        transfer->result.error = QStringLiteral("not an https address");
        transfer->deliver();
        return;
    }
    QNetworkReply* reply = network.get(request);
    transfer->reply = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [transfer] { transfer->checkDeclaredLength(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer] { transfer->read(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [transfer](const QUrl& target) { transfer->redirect(target); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer] { transfer->complete(); });
}

}
