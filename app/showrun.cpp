#include "app/showrun.h"

#include "app/commandline.h"
#include "app/modedispatch.h"
#include "app/settingsfile.h"
#include "app/singleinstance.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QSettings>
#include <QUuid>

namespace ShowRun {

void ensureApiToken(QSettings& settings)
{
    if (!settings.value(QStringLiteral("apiToken")).toString().isEmpty())
        return;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings.setValue(QStringLiteral("apiToken"), token);
    settings.sync();
    SettingsFile::restrictAccess();
}

int exec(const CommandLine& commandLine, const ModeDispatch& modes, QSettings& settings)
{
    const bool headless = commandLine.has(QStringLiteral("--headless"));
    if (!headless)
        ensureApiToken(settings);
    SingleInstance instance;
    if (const std::optional<int> exitCode = instance.claim(commandLine))
        return *exitCode;
    Engine engine;
    if (commandLine.has(QStringLiteral("--project"))) {
        // The run goes on with whatever loaded; the log says why a show is empty or incomplete.
        const QString path = commandLine.value(QStringLiteral("--project"), QString());
        if (!engine.load(path) || !engine.lastError.isEmpty())
            qWarning().noquote() << "Project" << path << ":" << engine.lastError;
    }
    if (const std::optional<int> result = modes.run('D', commandLine))
        return *result;
    if (headless) {
        engine.enableCueRuntime();
        // Nothing in the program ends a headless run; it runs until the process is ended.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return QCoreApplication::exec();
    }
    if (const std::optional<int> result = modes.run('E', commandLine))
        return *result;
    engine.enableCueRuntime();
    return modeNotAvailable(QStringLiteral("main window"));
}

}
