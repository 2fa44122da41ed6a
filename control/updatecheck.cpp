/*
 * Builds addresses on the update host and decides whether a feed's offer may be used. parse()
 * checks the form of the version, resolves the links against the feed's address and puts them
 * through trusted(), so an absolute link to another host is dropped. newer() ranks two versions,
 * and siteUrl() takes its host from the setting or the default.
 */
#include "control/updatecheck.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace UpdateCheck {

namespace {

bool isVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    return pattern.match(text).hasMatch();
}

QUrl resolved(const QString& link, const QUrl& feedUrl)
{
    return feedUrl.resolved(QUrl(link, QUrl::TolerantMode));
}

// Compares two version texts of three decimal numbers; numbers too long for 64 bits are
// compared by their digits, so a giant number is still greater than a small one.
int compareNumber(const QString& a, const QString& b)
{
    // Leading zeros are cut first, so a longer rest means a greater number: 100 beats 28 by
    // length, and 007 equals 7. The $ alternative gives an all-zero number a match at its end,
    // which leaves it empty.
    const QString left = a.mid(a.indexOf(QRegularExpression(QStringLiteral("[1-9]|$"))));
    const QString right = b.mid(b.indexOf(QRegularExpression(QStringLiteral("[1-9]|$"))));
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    return left.compare(right);
}

// A host setting is used only when it names a host (and port) and nothing else.
QString hostFromSettings()
{
    const QString setting = QSettings().value(QString::fromLatin1(HostSetting)).toString().trimmed();
    if (setting.isEmpty())
        return QString::fromLatin1(DefaultHost);
    const QUrl probe(QStringLiteral("https://") + setting + QLatin1Char('/'), QUrl::StrictMode);
    // A setting with more than a host shows up in the probe's parts: host/x gives the path /x/ and
    // falls back to the default.
    if (!probe.isValid() || probe.host().isEmpty() || !probe.userInfo().isEmpty() || probe.path() != QLatin1String("/")
        || probe.hasQuery() || probe.hasFragment())
        return QString::fromLatin1(DefaultHost);
    return setting;
}

}

Release parse(const QJsonObject& feed, const QUrl& feedUrl)
{
    const QString version = feed.value(QStringLiteral("version")).toString();
    if (!isVersion(version))
        return {};
    const QString link = feed.value(QStringLiteral("url")).toString();
    // An empty link would resolve to the feed's own address, so it is refused before resolving.
    if (link.isEmpty())
        return {};
    const QUrl installer = resolved(link, feedUrl);
    if (!trusted(installer, feedUrl))
        return {};
    Release release{ version, installer, {} };
    const QString notes = feed.value(QStringLiteral("notes")).toString();
    if (!notes.isEmpty() && trusted(resolved(notes, feedUrl), feedUrl))
        release.notes = resolved(notes, feedUrl);
    return release;
}

bool trusted(const QUrl& candidate, const QUrl& feedUrl)
{
    // An absent port counts as 443 on both sides, so a link with :443 matches a feed without it.
    return candidate.isValid() && candidate.scheme() == QLatin1String("https")
        && candidate.host(QUrl::FullyDecoded).compare(feedUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && !candidate.host().isEmpty() && candidate.port(443) == feedUrl.port(443) && candidate.userInfo().isEmpty();
}

bool newer(const QString& offered, const QString& own)
{
    if (!isVersion(offered) || !isVersion(own))
        return false;
    const QStringList a = offered.split(QLatin1Char('.'));
    const QStringList b = own.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        // The first differing number decides: 0.2.0 beats 0.1.28 at the second one.
        if (const int order = compareNumber(a[i], b[i]))
            return order > 0;
    }
    return false;
}

QUrl siteUrl(const QString& path)
{
    return QUrl(QStringLiteral("https://") + hostFromSettings() + path);
}

}
