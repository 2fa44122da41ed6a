#include "app/showrun.h"

#include "app/commandline.h"
#include "app/modedispatch.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace ShowRun {

int exec(const CommandLine& commandLine, const ModeDispatch& modes)
{
    const bool headless = commandLine.has(QStringLiteral("--headless"));
    if (const std::optional<int> result = modes.run('D', commandLine))
        return *result;
    if (headless) {
        // Nothing in the program ends a headless run; it runs until the process is ended.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return QCoreApplication::exec();
    }
    if (const std::optional<int> result = modes.run('E', commandLine))
        return *result;
    return modeNotAvailable(QStringLiteral("main window"));
}

}
