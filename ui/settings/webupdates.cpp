/*
 * Fetches small files from the web host and turns each answer into a box or an opened link.
 * check() marks the network access manager as busy and answerFeed() clears the mark, so the two
 * must stay paired; the mark is shared by all objects that use the same manager. openSupportLink()
 * takes a separate path without that mark.
 */
#include "ui/settings/webupdates.h"

#include "app/i18n.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QVariant>
#include <QWidget>

namespace {

const char* const ActiveProperty = "updateCheckActive";

}

WebUpdates::WebUpdates(QWidget& window, QNetworkAccessManager& network)
    : window(window)
    , network(network)
{
}

void WebUpdates::check(bool silent)
{
    // The check on its way reports; a second request would only give a second notice.
    if (network.property(ActiveProperty).toBool())
        return;
    network.setProperty(ActiveProperty, true);
    const QUrl feedUrl = UpdateCheck::siteUrl(QString::fromLatin1(UpdateCheck::FeedPath));
    // The callback uses this object, which must therefore still exist when the answer arrives.
    BoundedFetch::get(network, feedUrl, { FeedLimitBytes, timeoutMs }, &window,
                      [this, silent, feedUrl](const BoundedFetch::Result& result) { answerFeed(result, silent, feedUrl); });
}

void WebUpdates::answerFeed(const BoundedFetch::Result& result, bool silent, const QUrl& feedUrl)
{
    // Cleared before any box opens or any return, since a mark left set would block every later
    // check.
    network.setProperty(ActiveProperty, false);
    // A failed transfer gives an empty release, so it takes the same way out as a feed that cannot
    // be used. A body that is not JSON is parsed as an empty object.
    const UpdateCheck::Release release = result.error.isEmpty()
        ? UpdateCheck::parse(QJsonDocument::fromJson(result.body).object(), feedUrl)
        : UpdateCheck::Release{};
    if (release.version.isEmpty()) {
        qInfo().noquote() << "Update check:" << (result.error.isEmpty() ? QStringLiteral("the feed offers no usable release") : result.error);
        if (!silent)
            QMessageBox::warning(&window, QStringLiteral("Updates"),
                                 I18n::ui(QStringLiteral("Updateprüfung nicht verfügbar. Bitte das Versionsarchiv verwenden.")));
        return;
    }
    if (UpdateCheck::newer(release.version, QString::fromLatin1(UpdateCheck::OwnVersion))) {
        UpdateCheck::available(&window, release, open);
        return;
    }
    if (!silent)
        QMessageBox::information(&window, QStringLiteral("Updates"), I18n::ui(QStringLiteral("Keine neue Version verfügbar.")));
}

void WebUpdates::openSupportLink()
{
    const QUrl fileUrl = UpdateCheck::siteUrl(QString::fromLatin1(UpdateCheck::SupportLinkPath));
    BoundedFetch::get(network, fileUrl, { SupportLinkLimitBytes, timeoutMs }, &window,
                      [this](const BoundedFetch::Result& result) { answerSupportLink(result); });
}

// The support link may lead to a payment provider's page, so any https host will do; a link
// with a user name or password in it is refused, since it can disguise where it leads.
void WebUpdates::answerSupportLink(const BoundedFetch::Result& result)
{
    // Trimming drops a line break at the end of the file, and strict mode makes a malformed link
    // invalid instead of repairing it.
    const QUrl link(QString::fromUtf8(result.body).trimmed(), QUrl::StrictMode);
    if (result.error.isEmpty() && link.isValid() && link.scheme() == QLatin1String("https") && !link.host().isEmpty()
        && link.userInfo().isEmpty()) {
        open(link);
        return;
    }
    qInfo().noquote() << "Support link:" << (result.error.isEmpty() ? QStringLiteral("no https link in the file") : result.error);
    QMessageBox::warning(&window, QStringLiteral("Support"), I18n::ui(QStringLiteral("Support-Link nicht verfügbar.")));
}
