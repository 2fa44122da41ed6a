/*
 * Carries out the start-up steps whose order matters: environment variables and Qt defaults are
 * set before the application object takes them up, then names, language and look follow once it
 * exists. identify() has to run before loadLanguage(), whose QSettings finds its store by the
 * organisation and application names. The nice value is the one piece of state kept here.
 */
#include "app/startup.h"

#include "app/commandline.h"
#include "app/crashdiagnostics.h"
#include "app/i18n.h"
#include "app/settingsfile.h"
#include "app/stylesheet.h"
#include "platform/system/realtimethread.h"
#include "video/gpupreference.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSurfaceFormat>
#include <QVariant>

namespace Startup {

namespace {
// Stays 0 until prepareProcess() has run.
int threadNiceValue = 0;
}

int threadNice()
{
    return threadNiceValue;
}

void prepareProcess()
{
    // Before any thread starts, so that every thread of the show inherits it.
    threadNiceValue = raiseCurrentThreadShare();
    CrashDiagnostics::installFromEnvironment(qEnvironmentVariable("LUMORIN_STACK_REPORT_DIR"));
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    GpuPreference::configurePresentation();
    // A backend already chosen in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Before the first player: the output probe of the first stage plays media before the
    // adapter policy is applied.
    GpuPreference::chooseDecodingHardware();
    // Only the number 1 counts: an unset or non-numeric value reads as 0. The format starts from
    // the current default, so its other fields survive.
    if (qEnvironmentVariableIntValue("LUMORIN_PRESENT_NO_VSYNC") == 1) {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setSwapInterval(0);
        QSurfaceFormat::setDefaultFormat(format);
    }
}

void chooseOffscreenWithoutDisplay(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    // No application object exists yet to supply the arguments, so argv is converted by hand.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (CommandLine(arguments).isMeasurementRun())
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void identify(QCoreApplication& application)
{
    application.setOrganizationName(QString::fromLatin1(OrganisationName));
    application.setApplicationName(QString::fromLatin1(ApplicationName));
    application.setApplicationVersion(QString::fromLatin1(ApplicationVersion));
}

void loadLanguage(QCoreApplication& application)
{
    SettingsFile::restrictAccess();
    {
        const QSettings settings;
        // A store without the key gives "Deutsch".
        application.setProperty("uiLanguage", settings.value(QStringLiteral("language"), QStringLiteral("Deutsch")).toString());
    }
    I18n::applyQtLanguage();
}

void applyPolicyAndLook()
{
    GpuPreference::apply();
    StyleSheet::apply();
}

}
