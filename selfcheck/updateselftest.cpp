/*
 * Feeds a hand-written release record through the parser and passes the parsed release on to the
 * offer dialog, so the dialog cases run only after the link checks have passed. Each dialog call
 * has to block until its box closes, so a timer-based driver is armed first and presses the button
 * from within the dialog's own event loop. The language is switched through an application
 * property, which the entry function puts back on every return.
 */
#include "selfcheck/updateselftest.h"

#include "control/updatecheck.h"
#include "ui/settings/updateoffer.h"

#include <QApplication>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVariant>

namespace {

constexpr int WrongInstallerLink = 401;
constexpr int UntrustedLinkAccepted = 402;
constexpr int DialogCaseFailed = 403;
// How long the driver looks for the offer before it gives up and lets the case fail.
constexpr int DriverPatienceMs = 20000;

QUrl feedUrl()
{
    return QUrl(QStringLiteral("https://") + QString::fromLatin1(UpdateCheck::DefaultHost) + QString::fromLatin1(UpdateCheck::FeedPath));
}

QJsonObject sampleFeed()
{
    return { { QStringLiteral("version"), QStringLiteral("0.1.99") },
             { QStringLiteral("url"), QStringLiteral("releases/0.1.99/setup.exe") },
             { QStringLiteral("notes"), QStringLiteral("releases/0.1.99/notes.txt") } };
}

// Each link replaces the installer link in a fresh sample, so nothing else differs from the
// accepted feed: a script, a local file, user info before the right host, and a foreign host. An
// empty version in the result counts as refusal.
bool refusesUntrustedLinks()
{
    const QString host = QString::fromLatin1(UpdateCheck::DefaultHost);
    for (const QString& link : { QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///C:/Windows/cmd.exe"),
                                 QStringLiteral("https://user@") + host + QStringLiteral("/setup.exe"),
                                 QStringLiteral("https://elsewhere.example/setup.exe") }) {
        QJsonObject feed = sampleFeed();
        feed.insert(QStringLiteral("url"), link);
        if (!UpdateCheck::parse(feed, feedUrl()).version.isEmpty())
            return false;
    }
    return true;
}

// Presses the named button of the offer once it is open (the empty name closes it without a
// link); looks again every 20 ms, so a slow machine only makes it later.
struct Driver
{
    QString button;
    // Stays false if no box appeared or the button was missing, which fails the case even when no
    // link was expected.
    bool pressed = false;
    // Also the context object of both callbacks, so neither can run after the driver is destroyed.
    QTimer timer;

    explicit Driver(const QString& name)
        : button(name)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { act(); });
        timer.start();
        QTimer::singleShot(DriverPatienceMs, &timer, [this] { timer.stop(); });
    }

    void act()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before acting, so a driver handles one box at most.
        timer.stop();
        if (button.isEmpty()) {
            pressed = true;
            box->reject();
            return;
        }
        auto* target = box->findChild<QPushButton*>(button);
        if (!target) {
            // Closing the box lets the blocked dialog call return, with the press still
            // unrecorded.
            box->reject();
            return;
        }
        pressed = true;
        target->click();
    }
};

int driveDialog(const UpdateCheck::Release& offer)
{
    for (const QString& language : { QStringLiteral("Deutsch"), QStringLiteral("English") }) {
        qApp->setProperty("testLanguage", language);
        for (const QString& name : { QStringLiteral("UpdateDownload"), QStringLiteral("UpdateNotes"), QString() }) {
            QUrl opened;
            Driver driver(name);
            UpdateCheck::available(nullptr, offer, [&opened](const QUrl& link) {
                opened = link;
                return true;
            });
            // The empty name expects an empty link, so closing the box must not open anything.
            const QUrl expected = name == QLatin1String("UpdateDownload") ? offer.url
                : name == QLatin1String("UpdateNotes")                    ? offer.notes
                                                                          : QUrl();
            if (!driver.pressed || opened != expected)
                return DialogCaseFailed;
        }
    }
    return 0;
}

}

int updateSelfTest()
{
    const UpdateCheck::Release offer = UpdateCheck::parse(sampleFeed(), feedUrl());
    if (offer.url.isEmpty() || offer.url != feedUrl().resolved(QUrl(QStringLiteral("releases/0.1.99/setup.exe"))))
        return WrongInstallerLink;
    if (!refusesUntrustedLinks())
        return UntrustedLinkAccepted;
    const QVariant language = qApp->property("testLanguage");
    // If the property was unset before, the saved value is invalid, and setting that removes the
    // property again.
    const auto restore = qScopeGuard([&language] { qApp->setProperty("testLanguage", language); });
    return driveDialog(offer);
}
