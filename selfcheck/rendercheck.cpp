#include "selfcheck/rendercheck.h"

#include "app/commandline.h"
#include "engine/engine.h"
#include "selfcheck/dialogwatch.h"
#include "ui/shell/brandart.h"
#include "ui/shell/window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLayout>
#include <QPixmap>
#include <QThread>

#include <memory>

namespace {

constexpr int SaveFailed = 225;

// Lets the show play for a while so the picture shows it running.
void playFor(Engine& engine, int ms)
{
    engine.command(QStringLiteral("play"), {});
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

}

int splashRenderCheck(const CommandLine& commandLine)
{
    const QString path = commandLine.value(QStringLiteral("--splash-render-check"), QStringLiteral("build/splash-check.png"));
    return lumorinSplash(QSize(960, 540), QStringLiteral("0.1.28")).save(path) ? 0 : SaveFailed;
}

int windowRenderCheck(const CommandLine& commandLine, Engine& engine)
{
    const QString path = commandLine.value(QStringLiteral("--render-check"), QStringLiteral("build/layout-check.png"));
    // A dialog that opens meanwhile is closed at once instead of holding the check.
    DialogWatch watch;
    const auto window = std::make_unique<Window>(engine);
    // Shown off screen, so every layout (the tab pages among them) takes its real geometry; no
    // window appears and, without --render-play-ms, no event loop runs.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    const int playMs = commandLine.value(QStringLiteral("--render-play-ms"), QStringLiteral("0")).toInt();
    if (playMs > 0) {
        playFor(engine, playMs);
        window->refresh();
    }
    window->ensurePolished();
    window->layout()->activate();
    return window->grab().save(path) ? 0 : SaveFailed;
}
