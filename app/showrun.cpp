#include "app/showrun.h"

#include "app/activationreceiver.h"
#include "app/commandline.h"
#include "app/heaptrimmer.h"
#include "app/modedispatch.h"
#include "app/projectpaths.h"
#include "app/settingsfile.h"
#include "app/singleinstance.h"
#include "app/startsplash.h"
#include "app/startwatch.h"
#include "control/api/api.h"
#include "control/api/apitoken.h"
#include "control/dmx/dmxruntime.h"
#include "control/midiruntime.h"
#include "engine/engine.h"
#include "platform/process/quitsignals.h"
#include "ui/shell/brandart.h"
#include "ui/shell/window.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>

#include <memory>

namespace ShowRun {

namespace {

void storeNewApiToken(QSettings& settings)
{
    settings.setValue(QStringLiteral("apiToken"), ApiToken::generate());
    settings.sync();
    SettingsFile::restrictAccess();
}

// Where the API listens, or nothing: headless runs always on the local host; GUI runs that are
// no check run only with "apiEnabled", on every IPv4 address with "apiLan".
std::optional<QHostAddress> apiAddress(const CommandLine& commandLine, const QSettings& settings)
{
    if (commandLine.has(QStringLiteral("--headless")))
        return QHostAddress(QHostAddress::LocalHost);
    if (commandLine.isCheckRun() || !settings.value(QStringLiteral("apiEnabled"), false).toBool())
        return std::nullopt;
    return QHostAddress(settings.value(QStringLiteral("apiLan"), false).toBool() ? QHostAddress::AnyIPv4 : QHostAddress::LocalHost);
}

// The API is never open to the network without a token: an empty one on all addresses means
// the stored token, and only when none is stored is one made and stored like the one a first
// start makes. --token acts for this run alone, so controllers set up with the stored token
// keep working.
QByteArray apiToken(const CommandLine& commandLine, QSettings& settings, const std::optional<QHostAddress>& address)
{
    const QString stored = settings.value(QStringLiteral("apiToken")).toString();
    QString token = commandLine.value(QStringLiteral("--token"), stored);
    if (token.isEmpty() && address && *address == QHostAddress(QHostAddress::AnyIPv4)) {
        if (stored.isEmpty()) {
            storeNewApiToken(settings);
            qWarning("API on the network without a token: a new token was generated and stored in the settings");
        } else {
            qWarning("API on the network without a token: the stored token is used");
        }
        token = settings.value(QStringLiteral("apiToken")).toString();
    }
    return token.toUtf8();
}

// Why the port text names no port the API may use, or empty when it does.
QString portRefusal(const QString& portText, ushort& port)
{
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
    if (!ok)
        return QStringLiteral("port '%1' is not a number").arg(portText);
    if (number > 65535)
        return QStringLiteral("port %1 is above 65535").arg(portText);
    if (number <= 1023)
        return QStringLiteral("port %1 is reserved for system services (1023 or below)").arg(portText);
    port = ushort(number);
    return {};
}

// On failure the log says why inside the quotes: the port text and what refused it.
bool listenApi(Api& api, const CommandLine& commandLine, const QSettings& settings, const QHostAddress& address)
{
    const QString portText = commandLine.value(QStringLiteral("--port"), settings.value(QStringLiteral("apiPort"), 17840).toString());
    ushort port = 0;
    QString reason = portRefusal(portText, port);
    if (reason.isEmpty()) {
        if (api.listen(address, port))
            return true;
        reason = QStringLiteral("port %1 on %2: %3").arg(portText, address.toString(), api.errorString());
    }
    qCritical().noquote() << "API listen failed:" << QLatin1Char('"') + reason + QLatin1Char('"');
    return false;
}

// The DMX and MIDI runtimes of a show run. Children of the engine, yet deleted explicitly and
// before the Api and the Engine go: MIDI first, releasing its held notes, then DMX with its
// final packets.
struct ControlRuntimes
{
    DmxRuntime* dmx = nullptr;
    MidiRuntime* midi = nullptr;

    ControlRuntimes() = default;
    ControlRuntimes(const ControlRuntimes&) = delete;
    ControlRuntimes& operator=(const ControlRuntimes&) = delete;
    ~ControlRuntimes()
    {
        delete midi;
        delete dmx;
    }

    void create(Engine& engine)
    {
        dmx = new DmxRuntime(engine);
        midi = new MidiRuntime(engine);
    }
};

// The splash of an operator's run, up as soon as this process owns the instance: the engine,
// the runtimes and the window are built while it shows.
std::unique_ptr<StartSplash> showSplash()
{
    auto splash = std::make_unique<StartSplash>(lumorinSplash(QSize(960, 540), QStringLiteral("0.1.28")));
    splash->showPainted();
    return splash;
}

// The operator's run: the window after 1200 ms, then the splash goes and, unless --project named
// the show, the last project or the start dialog; a project that a second start hands over
// opens in this window.
int runGui(Engine& engine, const CommandLine& commandLine, SingleInstance& instance, StartSplash* splash,
           StartWatch& watch)
{
    watch.step(QStringLiteral("cue runtime"));
    engine.enableCueRuntime();
    watch.step(QStringLiteral("window"));
    Window window(engine);
    const bool projectGiven = commandLine.has(QStringLiteral("--project"));
    QTimer::singleShot(1200, Qt::PreciseTimer, &window, [&] {
        if (splash)
            splash->giveWayTo(window);
        else
            window.show();
        if (projectGiven)
            rememberProject(engine.projectPath);
        else
            window.startupProjects();
    });
    // The silent update check: it shows only an offer of a newer version, never a failure.
    if (QSettings().value(QStringLiteral("updates"), false).toBool())
        QTimer::singleShot(1000, Qt::PreciseTimer, &window, [&window] { window.checkUpdates(true); });
    // A project handed over by a second start replaces the show only after the save question.
    ActivationReceiver receiver(instance.server(), window, [&window](const QString& path) {
        if (!path.isEmpty())
            window.openProject(path);
    });
    watch.step(QStringLiteral("event loop"));
    watch.passOnFirstTurn();
    return QCoreApplication::exec();
}

} // namespace

void ensureApiToken(QSettings& settings)
{
    if (settings.value(QStringLiteral("apiToken")).toString().isEmpty())
        storeNewApiToken(settings);
}

int exec(const CommandLine& commandLine, const ModeDispatch& modes, QSettings& settings)
{
    const bool headless = commandLine.has(QStringLiteral("--headless"));
    if (!headless)
        ensureApiToken(settings);
    SingleInstance instance;
    if (const std::optional<int> exitCode = instance.claim(commandLine))
        return *exitCode;
    // From here to the running event loop the start is bounded (the hand-off bounds its own).
    StartWatch watch;
    watch.step(QStringLiteral("splash"));
    const std::unique_ptr<StartSplash> splash = headless || commandLine.isCheckRun() ? nullptr : showSplash();
    watch.step(QStringLiteral("engine"));
    Engine engine;
    const HeapTrimmer trimmer;
    if (commandLine.has(QStringLiteral("--project"))) {
        watch.step(QStringLiteral("project"));
        // The run goes on with whatever loaded; the log says why a show is empty or incomplete.
        const QString path = commandLine.value(QStringLiteral("--project"), QString());
        if (!engine.load(path) || !engine.lastError.isEmpty())
            qWarning().noquote() << "Project" << path << ":" << engine.lastError;
    }
    // A headless run is ended from outside by a signal; from the moment the API's address line
    // tells a controller the run is there, that signal must end it in order, not kill it.
    if (headless)
        QuitSignals::install();
    watch.step(QStringLiteral("API"));
    const std::optional<QHostAddress> address = apiAddress(commandLine, settings);
    Api api(&engine, apiToken(commandLine, settings, address));
    if (address && !listenApi(api, commandLine, settings, *address))
        return 2;
    // A check takes as long as it takes.
    if (modes.match('D', commandLine))
        watch.stop();
    if (const std::optional<int> result = modes.run('D', commandLine))
        return *result;
    watch.step(QStringLiteral("DMX and MIDI"));
    ControlRuntimes runtimes;
    if (!commandLine.isCheckRun())
        runtimes.create(engine);
    if (headless) {
        watch.step(QStringLiteral("cue runtime"));
        engine.enableCueRuntime();
        // Nothing in the program ends a headless run; the termination signals installed above
        // end its event loop, so it tears down in order like any other run.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        watch.step(QStringLiteral("event loop"));
        watch.passOnFirstTurn();
        return QCoreApplication::exec();
    }
    if (modes.match('E', commandLine))
        watch.stop();
    if (const std::optional<int> result = modes.run('E', commandLine, engine))
        return *result;
    return runGui(engine, commandLine, instance, splash.get(), watch);
}

}
