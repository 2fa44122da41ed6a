/*
 * Opens the settings dialog in German and then in English and checks it from inside its own modal
 * loop. A timer started before the blocking call finds the open dialog, has its support text and
 * token field checked, saves a picture and rejects the dialog, which lets the call return. The
 * isolated settings and the language guard span both rounds.
 */
#include "selfcheck/settingsselftest.h"

#include "app/i18n.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/shell/window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace {

constexpr int NoDialog = 50;
constexpr int SupportTextWrong = 51;
constexpr int TokenReadable = 52;
constexpr int ProbePatienceMs = 20000;

int checkDialog(const QDialog& dialog, const QString& language)
{
    const QString expected = language == QLatin1String("Deutsch")
        ? QStringLiteral("Jede Unterstützung ist freiwillig und wird sehr geschätzt.")
        : QStringLiteral("Every contribution is voluntary and greatly appreciated.");
    const auto* support = dialog.findChild<QLabel*>(QStringLiteral("SupportText"));
    // The height means something only after layout, so this needs a dialog that is already open.
    if (!support || !support->text().contains(expected) || support->height() < 140)
        return SupportTextWrong;
    const auto* token = dialog.findChild<QLineEdit*>(QStringLiteral("ApiToken"));
    if (!token || token->echoMode() != QLineEdit::Password)
        return TokenReadable;
    return 0;
}

// Checks the dialog once it is open, keeps a picture of it and cancels it; looks again every
// 20 ms until then, so a slow machine only makes it later.
int probeDialog(Window& window, const QString& language)
{
    // Stays the result when the probe gives up without having seen a dialog.
    int rc = NoDialog;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        probe.stop();
        rc = checkDialog(*dialog, language);
        dialog->grab().save(QStringLiteral("settings-") + language + QStringLiteral("-check.png"));
        dialog->reject();
    });
    probe.start();
    // With the probe as context object, this shot is dropped once the probe is gone, so the
    // captured reference cannot dangle.
    QTimer::singleShot(ProbePatienceMs, &probe, [&probe] { probe.stop(); });
    // Blocks until the dialog closes, so both timers must be running before it.
    window.systemSettings();
    return rc;
}

}

int settingsSelfTest(const CommandLine&, Engine& engine)
{
    const SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinSettingsCheck"));
    // A token of the check's own, so the picture of the dialog can never show the real one.
    QSettings().setValue(QStringLiteral("apiToken"), QString(72, u'x'));
    const QVariant language = qApp->property("testLanguage");
    // Declared after the isolated settings and therefore run before they end: the language goes
    // back while the temporary store is still in place.
    const auto restore = qScopeGuard([&language] {
        qApp->setProperty("testLanguage", language);
        I18n::applyQtLanguage();
    });
    int rc = 0;
    for (const QString& name : { QStringLiteral("Deutsch"), QStringLiteral("English") }) {
        qApp->setProperty("testLanguage", name);
        I18n::applyQtLanguage();
        const auto window = std::make_unique<Window>(engine);
        // Only a failure overwrites the result, so a pass in English cannot hide a failure in
        // German; when both fail, the later code wins.
        if (const int result = probeDialog(*window, name))
            rc = result;
    }
    return rc;
}
