#pragma once

#include "control/boundedfetch.h"
#include "ui/settings/updateoffer.h"

class QNetworkAccessManager;
class QWidget;

// The requests to the maker's web host that the window makes through its network access
// manager: the update check and the support link, each answered with boxes on the window. At
// most one update check is on its way at a time (the dynamic property "updateCheckActive" of
// the network access manager). A silent check, the one made at start-up, shows only an offer;
// a check by hand also says when it failed or found nothing newer. GUI thread.
class WebUpdates
{
public:
    static constexpr qint64 FeedLimitBytes = 65536;
    static constexpr qint64 SupportLinkLimitBytes = 2047;
    static constexpr int DefaultTransferTimeoutMs = 8000;

    WebUpdates(QWidget& window, QNetworkAccessManager& network);

    void check(bool silent);
    // Fetches the support link file and opens the https link it holds.
    void openSupportLink();

    // How long a transfer may go without data moving, and where chosen links are opened.
    void setTransferTimeout(int milliseconds) { timeoutMs = milliseconds; }
    void setOpener(UpdateCheck::Opener opener) { open = std::move(opener); }

private:
    void answerFeed(const BoundedFetch::Result& result, bool silent, const QUrl& feedUrl);
    void answerSupportLink(const BoundedFetch::Result& result);

    QWidget& window;
    QNetworkAccessManager& network;
    int timeoutMs = DefaultTransferTimeoutMs;
    UpdateCheck::Opener open = UpdateCheck::defaultOpener;
};
