/*
 * Asks in a modal box what to do about a newer release, and passes the link that belongs to the
 * clicked button to the opener. The call blocks until the box is closed, and the link is opened
 * only after that.
 */
#include "ui/settings/updateoffer.h"

#include "app/i18n.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace UpdateCheck {

void available(QWidget* parent, const Release& release, const Opener& opener)
{
    QMessageBox box(QMessageBox::Information, I18n::ui(QStringLiteral("Software-Update")),
                    I18n::ui(QStringLiteral("Neue Version verfügbar: ")) + release.version, QMessageBox::NoButton, parent);
    box.setInformativeText(I18n::ui(
        QStringLiteral("Der Installer wird über deinen Browser heruntergeladen. Die Installation startest du anschliessend selbst.")));
    QPushButton* download = box.addButton(I18n::ui(QStringLiteral("Installer herunterladen")), QMessageBox::AcceptRole);
    download->setObjectName(QStringLiteral("UpdateDownload"));
    // Stays null without a notes link, so the test after exec() must check it before comparing.
    QPushButton* notes = nullptr;
    if (!release.notes.isEmpty()) {
        notes = box.addButton(I18n::ui(QStringLiteral("Versionshinweise")), QMessageBox::ActionRole);
        notes->setObjectName(QStringLiteral("UpdateNotes"));
    }
    QPushButton* close = box.addButton(I18n::ui(QStringLiteral("Schliessen")), QMessageBox::RejectRole);
    // Enter and Escape both lead to closing, so neither starts a download by accident.
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    box.exec();
    QUrl chosen;
    if (box.clickedButton() == download)
        chosen = release.url;
    else if (notes && box.clickedButton() == notes)
        chosen = release.notes;
    // An empty link means the box was closed without a choice; the opener is then not called and
    // no warning follows.
    if (chosen.isEmpty() || opener(chosen))
        return;
    QMessageBox::warning(parent, QStringLiteral("Download"),
                         I18n::ui(QStringLiteral("Der Browser konnte nicht geöffnet werden. Öffne das Versionsarchiv auf "))
                             + release.url.host() + QLatin1Char('.'),
                         QMessageBox::Ok);
}

bool defaultOpener(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

}
