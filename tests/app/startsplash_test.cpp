// The operator's splash on the X display: shown, it is mapped and its picture is on the screen
// before the start goes on, and handing over to the main window closes it once the window is up.
// Neither step may turn the event loop for a window that is not shown yet: such a turn is a wait
// that can only run out, time the operator spends looking at nothing. The show program's own start
// has its splash on the screen when it begins to build the show.
#include "app/startsplash.h"
#include "programwindows.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include <signal.h>

namespace {

// Counts the event loop's turns while `widget`'s window is not shown.
class HiddenTurns
{
public:
    explicit HiddenTurns(const QWidget& widget)
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, &widget] {
            if (!widget.windowHandle() || !widget.windowHandle()->isVisible())
                ++count;
        });
        timer.start();
    }

    int count = 0;

private:
    QTimer timer;
};

// Four quarters in different colours, so a picture on the screen is told from a plain fill.
QPixmap quarters(QSize size)
{
    QPixmap picture(size);
    QPainter painter(&picture);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(200, 40, 40));
    painter.fillRect(w, 0, w, h, QColor(40, 200, 40));
    painter.fillRect(0, h, w, h, QColor(40, 40, 200));
    painter.fillRect(w, h, w, h, QColor(220, 220, 40));
    return picture;
}

bool near(QColor seen, QColor wanted)
{
    return std::abs(seen.red() - wanted.red()) + std::abs(seen.green() - wanted.green()) + std::abs(seen.blue() - wanted.blue()) <= 12;
}

// Whether the widget's area of the screen shows `picture` at the middle of each quarter.
bool onScreen(const QWidget& widget, const QPixmap& picture)
{
    QScreen* screen = widget.screen();
    const QPoint at = widget.mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
    const QImage shown = screen->grabWindow(0, at.x(), at.y(), widget.width(), widget.height()).toImage();
    const QImage wanted = picture.toImage();
    if (shown.size() != wanted.size())
        return false;
    for (const QPoint& point : { QPoint(1, 1), QPoint(3, 1), QPoint(1, 3), QPoint(3, 3) }) {
        const QPoint pixel(point.x() * wanted.width() / 4, point.y() * wanted.height() / 4);
        if (!near(shown.pixelColor(pixel), wanted.pixelColor(pixel)))
            return false;
    }
    return true;
}

// Whether another client of the display reads `picture` at the middle of each quarter of the
// widget's window: what the X server holds, not what this process may still have to send.
bool seenByOthers(const ProgramWindows& display, const QWidget& widget, const QPixmap& picture)
{
    const ProgramWindows::Shown window { xcb_window_t(widget.winId()), widget.width(), widget.height() };
    const QImage wanted = picture.toImage();
    for (int quarterRow : { 1, 3 }) {
        const int y = quarterRow * wanted.height() / 4;
        const QList<quint32> row = display.row(window, y);
        if (row.size() != wanted.width())
            return false;
        for (int quarterColumn : { 1, 3 }) {
            const int x = quarterColumn * wanted.width() / 4;
            if (!near(QColor::fromRgb(row.at(x)), wanted.pixelColor(x, y)))
                return false;
        }
    }
    return true;
}

// Reads the program's log into `log` until it holds `text`; false when the program ends or the
// deadline passes first.
bool logReaches(QProcess& program, const QString& text, int deadlineMs, QString& log)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!log.contains(text)) {
        if (program.state() != QProcess::Running || deadline.hasExpired())
            return false;
        program.waitForReadyRead(100);
        log += QString::fromUtf8(program.readAllStandardError());
    }
    return true;
}

}

class StartSplashTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the test script's X display");
    }

    void showsItsPictureBeforeTheStartGoesOn()
    {
        const QPixmap picture = quarters(QSize(480, 270));
        StartSplash splash(picture);
        HiddenTurns turns(splash);
        splash.showPainted();
        QCOMPARE(turns.count, 0);
        QVERIFY(splash.windowHandle()->isExposed());
        // What the X server shows right now, before any further turn of the event loop.
        QVERIFY(onScreen(splash, picture));
    }

    // The start goes on to build the show on this thread right after `showPainted`: by then the
    // display itself must hold the picture, not this process's queue of requests to it.
    void itsPictureHasReachedTheDisplayWhenTheStartGoesOn()
    {
        const ProgramWindows display;
        QVERIFY(display.usable());
        const QPixmap picture = quarters(QSize(480, 270));
        StartSplash splash(picture);
        splash.showPainted();
        QVERIFY(seenByOthers(display, splash, picture));
    }

    void givesWayOnceTheWindowIsUp()
    {
        StartSplash splash(quarters(QSize(480, 270)));
        splash.showPainted();
        QWidget window;
        window.resize(640, 400);
        HiddenTurns turns(window);
        splash.giveWayTo(window);
        QCOMPARE(turns.count, 0);
        QVERIFY(window.isVisible());
        QVERIFY(!splash.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // The engine and the window are built on the GUI thread while nothing is painted: a splash
    // not painted by then stays blank until the window replaces it.
    void theProgramShowsItsSplashBeforeBuildingTheShow()
    {
        const ProgramWindows screen;
        QVERIFY(screen.usable());
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" })
            environment.insert(QString::fromLatin1(name), home.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(QStringLiteral(LUMORIN_PROGRAM), {});
        QVERIFY(program.waitForStarted(30000));
        QString log;
        const bool building = logReaches(program, QStringLiteral("Start: engine"), 60000, log);
        // Held where the build begins, so that what the display shows now is all the start had
        // sent by then: a picture still waiting in the program's queue to the display stays there.
        if (building)
            ::kill(pid_t(program.processId()), SIGSTOP);
        const std::vector<ProgramWindows::Shown> shown = screen.viewableOf(program.processId());
        const auto splash = std::find_if(shown.begin(), shown.end(), [](const ProgramWindows::Shown& window) {
            return window.width == 960 && window.height == 540;
        });
        const bool painted = splash != shown.end() && screen.showsPicture(*splash);
        program.kill();
        program.waitForFinished(10000);
        QVERIFY2(building, qPrintable(log));
        QVERIFY2(splash != shown.end(), "no splash mapped when the engine step began");
        QVERIFY2(painted, "the splash was blank when the engine step began");
    }
};

QTEST_MAIN(StartSplashTest)
#include "startsplash_test.moc"
