#include "measure/manualshots.h"

#include "video/videocanvas.h"

#include <QEventLoop>
#include <QLayout>
#include <QPixmap>
#include <QTimer>
#include <QVideoFrame>

namespace {

// Long enough for posted layout and paint events of the last change to be handled.
constexpr int SettleMs = 80;

}

ManualShots::ManualShots(const QString& folder, const QImage& poster)
    : folder(folder)
    , poster(poster)
{
}

void ManualShots::save(QWidget& widget, const QString& name) const
{
    wait(SettleMs);
    widget.ensurePolished();
    if (QLayout* layout = widget.layout())
        layout->activate();
    widget.grab().save(folder.filePath(name + QStringLiteral(".png")));
}

void ManualShots::showPoster(QWidget& widget) const
{
    // The canvas has no meta-object of its own: it is told apart among the widgets by its type.
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (auto* canvas = dynamic_cast<VideoCanvas*>(child))
            canvas->compositor().acceptFrame(QVideoFrame(poster));
    }
}

void ManualShots::wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
