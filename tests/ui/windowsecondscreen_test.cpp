// A monitor output on the second of two screens, on an X display of the test's own: Xvfb with one
// wide screen split into two RandR monitors, "LEFT" (primary, 1920 x 1080) and "RIGHT" (1280 x
// 720 to its right), which Qt's xcb platform reports as two QScreens. The output's window must
// land on RIGHT's geometry and the X server must show the cue's picture there, both for the
// window's own output path and for a route of the cue runtime.
#include "engine/engine.h"
#include "ui/shell/window.h"
#include "video/canvasmonitorwindows.h"
#include "video/displayidentity.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

// Starts a private X server, defines two monitors on it through libxcb calls, and then runs Qt
// tests against that display. main brings the display up first, because the environment variables
// it sets must be in place before QApplication picks its platform. If the display fails, main
// falls back to the offscreen platform and hands the error text to the test class, which skips on
// it. Each test row builds an engine with one still cue routed to a monitor output, plays it, and
// checks both the output's window geometry and the pixels read back from the screen.
extern char** environ;

namespace {

// Upper limit in milliseconds for each polled wait; the QTRY macros return as soon as their
// condition holds.
constexpr int Patience = 20000;
const QColor Picture(40, 160, 220);

// The few X calls that define the monitors, our own declarations of the X protocol's RandR 1.5
// requests, taken from the system's libxcb at run time so the test builds without its headers.
struct XcbRandr
{
    // Handed to libxcb by pointer, so order and widths must match the protocol: the fields add up
    // to 24 bytes with no padding between them.
    struct MonitorInfo
    {
        quint32 name;
        quint8 primary;
        quint8 automatic;
        quint16 outputs;
        qint16 x;
        qint16 y;
        quint16 width;
        quint16 height;
        quint32 widthMm;
        quint32 heightMm;
    };
    // Returned and passed by value, so its size has to match libxcb's own cookies, which hold one
    // sequence number.
    struct Cookie
    {
        unsigned int sequence;
    };
    struct InternAtomReply
    {
        quint8 responseType;
        quint8 pad0;
        quint16 sequence;
        quint32 length;
        quint32 atom;
    };
    // Only the leading fields are declared; that is enough because errors are reached by pointer,
    // tested for null and freed.
    struct GenericError
    {
        quint8 responseType;
        quint8 errorCode;
    };
    struct Setup;
    struct Screen
    {
        quint32 root;
    };
    // Returned by value from the roots call, so unlike Setup it must be declared in full.
    struct ScreenIterator
    {
        Screen* data;
        int rem;
        int index;
    };

    void* (*connect)(const char*, int*);
    int (*hasError)(void*);
    void (*disconnect)(void*);
    const Setup* (*getSetup)(void*);
    ScreenIterator (*roots)(const Setup*);
    Cookie (*internAtom)(void*, quint8, quint16, const char*);
    InternAtomReply* (*internAtomReply)(void*, Cookie, GenericError**);
    GenericError* (*requestCheck)(void*, Cookie);
    Cookie (*queryVersion)(void*, quint32, quint32);
    void* (*queryVersionReply)(void*, Cookie, GenericError**);
    Cookie (*setMonitor)(void*, quint32, MonitorInfo*);

    // Fills every function pointer or returns false with error set. The libraries are not closed
    // again, so the pointers stay valid for the life of the process.
    bool load(QString& error)
    {
        void* xcb = dlopen("libxcb.so.1", RTLD_NOW);
        void* randr = dlopen("libxcb-randr.so.0", RTLD_NOW);
        if (!xcb || !randr) {
            error = QStringLiteral("libxcb or libxcb-randr not found");
            return false;
        }
        bool found = true;
        // Casts each symbol to the type of the pointer it fills. One missing symbol turns found
        // false for good, while the remaining lookups still run.
        const auto take = [&found](void* library, const char* name, auto& function) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            found = found && function;
        };
        take(xcb, "xcb_connect", connect);
        take(xcb, "xcb_connection_has_error", hasError);
        take(xcb, "xcb_disconnect", disconnect);
        take(xcb, "xcb_get_setup", getSetup);
        take(xcb, "xcb_setup_roots_iterator", roots);
        take(xcb, "xcb_intern_atom", internAtom);
        take(xcb, "xcb_intern_atom_reply", internAtomReply);
        take(xcb, "xcb_request_check", requestCheck);
        take(randr, "xcb_randr_query_version", queryVersion);
        take(randr, "xcb_randr_query_version_reply", queryVersionReply);
        take(randr, "xcb_randr_set_monitor_checked", setMonitor);
        if (!found)
            error = QStringLiteral("RandR 1.5 calls missing from libxcb-randr");
        return found;
    }
};

// Xvfb on a free display number. The connection that defined the monitors stays open for the
// whole test, so the server neither resets (losing the monitors) before the application
// connects, nor outlives the test: it ends when the test's last connection closes, a crash
// included.
class TwoMonitorDisplay
{
public:
    // Closes our connection before ending the server, then waits for the process so that no zombie
    // is left. A connection exists only after load succeeded, so the disconnect pointer is set by
    // then.
    ~TwoMonitorDisplay()
    {
        if (connection)
            x.disconnect(connection);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // Returns true only with both monitors defined; every false return leaves a text in error,
    // which main passes on as the reason to skip.
    bool start()
    {
        if (!x.load(error))
            return false;
        for (int attempt = 0; attempt < 20 && server <= 0; ++attempt) {
            // Spreads parallel runs over displays 500 to 899. Process id 1234 tries 534 first,
            // then 571; numbers whose socket file exists are passed over.
            const int number = 500 + (getpid() + attempt * 37) % 400;
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            // Must be set before spawn, which reads it for the server's display argument.
            name = QStringLiteral(":%1").arg(number).toLatin1();
            spawn();
        }
        if (server <= 0 || !waitForSocket()) {
            error = QStringLiteral("Xvfb did not start");
            return false;
        }
        connection = x.connect(name.constData(), nullptr);
        const bool defined = !x.hasError(connection) && defineMonitors(x, connection);
        if (!defined)
            error = QStringLiteral("the X server refused the RandR monitors");
        return defined;
    }

    QByteArray name;
    QString error;

private:
    void spawn()
    {
        QByteArray display = name;
        char program[] = "Xvfb";
        char screen[] = "-screen";
        char zero[] = "0";
        // Wide enough for both monitors side by side, 1920 + 1280 = 3200, and as high as the
        // taller one.
        char size[] = "3200x1080x24";
        char terminate[] = "-terminate";
        char noListen[] = "-nolisten";
        char tcp[] = "tcp";
        char* arguments[] = { program, display.data(), screen, zero, size, terminate, noListen, tcp, nullptr };
        pid_t pid = 0;
        // On failure server stays 0, so the loop in start goes on to the next display number.
        if (posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ) == 0)
            server = pid;
    }

    // Polls for up to about 10 s (100 rounds of 100 ms) and gives up early if the server process
    // has already exited.
    bool waitForSocket() const
    {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(QString::fromLatin1(name.mid(1)));
        for (int i = 0; i < 100; ++i) {
            if (QFile::exists(socket))
                return true;
            if (waitpid(server, nullptr, WNOHANG) == server)
                return false;
            usleep(100000);
        }
        return false;
    }

    static bool defineMonitors(XcbRandr& x, void* connection)
    {
        // Announces RandR 1.5, the version that introduced monitor requests. libxcb allocates
        // replies with malloc, so the caller frees them, here without reading the contents.
        free(x.queryVersionReply(connection, x.queryVersion(connection, 1, 5), nullptr));
        const quint32 root = x.roots(x.getSetup(connection)).data->root;
        const struct { const char* name; qint16 left; quint16 width; quint16 height; } monitors[] = {
            { "LEFT", 0, 1920, 1080 }, { "RIGHT", 1920, 1280, 720 } };
        for (const auto& monitor : monitors) {
            // The 0 lets the server create the atom if the name is not known yet.
            XcbRandr::InternAtomReply* atom
                = x.internAtomReply(connection, x.internAtom(connection, 0, quint16(strlen(monitor.name)), monitor.name), nullptr);
            if (!atom)
                return false;
            // The monitor at x = 0 becomes primary. Sizes in millimetres assume 96 dpi: 1920 * 254
            // / 960 = 508. With an output count of 0, no output ids have to follow the struct.
            XcbRandr::MonitorInfo info{ atom->atom, quint8(monitor.left == 0), 0, 0, monitor.left, 0, monitor.width, monitor.height,
                                        quint32(monitor.width * 254 / 960), quint32(monitor.height * 254 / 960) };
            free(atom);
            // The checked request is waited for here, so a refusal shows up as an error object
            // instead of being lost.
            if (XcbRandr::GenericError* error = x.requestCheck(connection, x.setMonitor(connection, root, &info))) {
                free(error);
                return false;
            }
        }
        return true;
    }

    XcbRandr x {};
    void* connection = nullptr;
    pid_t server = 0;
};

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// A visible window other than the main window that covers exactly this geometry.
QWindow* windowCovering(const QRect& geometry, const QWindow* mainWindow)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window != mainWindow && window->isVisible() && window->geometry() == geometry)
            return window;
    }
    return nullptr;
}

// Reads back what the display shows rather than what a widget would paint. A failed grab gives an
// invalid colour, which showsPicture rejects.
QColor centreOnScreen(QScreen* screen)
{
    const QSize size = screen->geometry().size();
    const QImage shown = screen->grabWindow(0, 0, 0, size.width(), size.height()).toImage();
    return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

bool showsPicture(const QColor& colour)
{
    // Allows 8 steps per channel for colour conversion, so red passes from 32 to 48.
    return colour.isValid() && std::abs(colour.red() - Picture.red()) <= 8 && std::abs(colour.green() - Picture.green()) <= 8
        && std::abs(colour.blue() - Picture.blue()) <= 8;
}

}

class WindowSecondScreenTest : public QObject
{
    Q_OBJECT

public:
    explicit WindowSecondScreenTest(QString unavailable)
        : unavailable(std::move(unavailable))
    {
    }

private slots:
    void initTestCase();
    void monitorOutputShowsOnTheSecondScreen_data();
    void monitorOutputShowsOnTheSecondScreen();

private:
    // Empty when the two-monitor display is running, otherwise the reason it is not.
    QString unavailable;
    QTemporaryDir home;
    QString still;
};

void WindowSecondScreenTest::initTestCase()
{
    // Skipping in initTestCase makes Qt Test skip all the test functions too.
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no two-monitor display: ") + unavailable));
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Keeps the settings in the temporary folder, away from those of the user running the test.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Picture);
    // PNG is lossless, so the file holds exactly the colour that showsPicture compares against.
    still = QDir(home.path()).filePath(QStringLiteral("still.png"));
    QVERIFY(picture.save(still));
    QVERIFY2(screenNamed(QStringLiteral("RIGHT")) && screenNamed(QStringLiteral("LEFT")), "Qt does not see both monitors");
}

void WindowSecondScreenTest::monitorOutputShowsOnTheSecondScreen_data()
{
    QTest::addColumn<bool>("cueRuntime");
    QTest::newRow("window's own output") << false;
    QTest::newRow("cue runtime route") << true;
}

void WindowSecondScreenTest::monitorOutputShowsOnTheSecondScreen()
{
    QFETCH(bool, cueRuntime);
    QScreen* second = screenNamed(QStringLiteral("RIGHT"));
    Engine engine;
    // The id "stage" is what the cue's outputId refers to further down.
    engine.project.insert(QStringLiteral("outputs"), QJsonArray{ QJsonObject{
        { "id", "stage" }, { "name", "Stage" }, { "kind", "Monitor" }, { "monitorId", monitorIdentity(second) } } });
    if (cueRuntime)
        engine.enableCueRuntime();
    engine.addMedia({ still });
    // A QJsonArray hands out copies, so the changed cue has to be put back with replace.
    QJsonObject shown = engine.cues.at(0).toObject();
    shown.insert(QStringLiteral("outputId"), QStringLiteral("stage"));
    engine.cues.replace(0, shown);
    // Declared after the engine it refers to, so it is destroyed first.
    Window window(engine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With the main window on the primary screen, a window covering RIGHT can only be another one.
    QCOMPARE(window.screen(), QGuiApplication::primaryScreen());
    QVERIFY(engine.select(0));
    QVERIFY2(engine.command(QStringLiteral("play"), {}), qPrintable(engine.lastError));
    QTRY_VERIFY_WITH_TIMEOUT(windowCovering(second->geometry(), window.windowHandle()), Patience);
    QWindow* output = windowCovering(second->geometry(), window.windowHandle());
    QCOMPARE(output->screen(), second);
    // The window can exist before its picture is drawn, so the screen is grabbed anew on each try.
    QTRY_VERIFY2_WITH_TIMEOUT(showsPicture(centreOnScreen(second)), qPrintable(centreOnScreen(second).name()), Patience);
    QCOMPARE(window.outputStatus, QString());
}

int main(int argc, char** argv)
{
    // Declared before the application, so it is destroyed after it and the server outlives Qt's
    // own connection.
    TwoMonitorDisplay display;
    const bool started = display.start();
    if (started) {
        qputenv("DISPLAY", display.name);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    installMonitorWindows(std::make_shared<CanvasMonitorWindows>());
    WindowSecondScreenTest test(started ? QString() : display.error);
    return QTest::qExec(&test, argc, argv);
}

#include "windowsecondscreen_test.moc"
