#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

// The maker's update feed: a small JSON document on its HTTPS web host that names the newest
// release ("version", three decimal numbers), a link to its installer ("url") and optionally to
// its release notes ("notes"), either absolute or relative to the feed. The program only ever
// offers such a link to the browser, and only when it stays on the feed's own host over https:
// a feed that was tampered with on the way cannot send the operator anywhere else.
namespace UpdateCheck {

// The version this program reports and compares offers against.
inline constexpr char OwnVersion[] = "0.1.28";
// The setting that names the maker's web host (a host name, optionally with ":port").
inline constexpr char HostSetting[] = "updateHost";
inline constexpr char DefaultHost[] = "updates.trevask-lumorin.example";
// Paths on that host.
inline constexpr char FeedPath[] = "/trevask-lumorin/latest.json";
inline constexpr char ArchivePath[] = "/trevask-lumorin/";
inline constexpr char CompanionPath[] = "/trevask-lumorin/companion/";
inline constexpr char SupportLinkPath[] = "/donate-url.txt";

// The parsed offer; an empty version means the feed offers nothing usable.
struct Release
{
    QString version;
    QUrl url;
    QUrl notes;
};

// The release the feed object offers when its version is three decimal numbers and its
// installer link, resolved against the feed's address, is trusted; else an empty release.
// A notes link that is not trusted is dropped without rejecting the release.
Release parse(const QJsonObject& feed, const QUrl& feedUrl);

// Whether the browser may be sent to the candidate: a valid https link on the feed's host
// (case ignored) and port (443 when absent), without a user name or password.
bool trusted(const QUrl& candidate, const QUrl& feedUrl);

// Whether the offered version is greater than the own one, number by number (0.1.100 is newer
// than 0.1.28). Texts that are not three decimal numbers are never newer.
bool newer(const QString& offered, const QString& own);

// An https address on the maker's web host: the host of the setting (the default when it is
// missing or names no plain host), the given path.
QUrl siteUrl(const QString& path);

}
