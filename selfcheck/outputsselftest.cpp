#include "selfcheck/outputsselftest.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "ui/shell/window.h"
#include "video/displayidentity.h"
#include "video/videocanvas.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVideoFrame>

#include <memory>

namespace {

constexpr int NoEditor = 80;
constexpr int MonitorListWrong = 81;
constexpr int MonitorUnresolved = 82;
constexpr int OutputAdded = 83;
constexpr int SharedFrameMissing = 84;
constexpr int OpacityIgnored = 85;

QPushButton* buttonWithText(const QWidget& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The monitor list of the open editor against the machine's screens.
int checkMonitorList(const QDialog& dialog)
{
    const auto* monitors = dialog.findChild<QComboBox*>(QStringLiteral("AvailableMonitors"));
    if (!monitors || monitors->count() != QGuiApplication::screens().size())
        return MonitorListWrong;
    int rc = 0;
    for (int index = 0; index < monitors->count(); ++index) {
        if (!resolveMonitor(monitors->itemData(index).toString()))
            rc = MonitorUnresolved;
    }
    return rc;
}

// Acts on the editor once it is open: checks it, keeps a picture of it and cancels it.
void probeEditor(const std::shared_ptr<int>& rc)
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        *rc = NoEditor;
        return;
    }
    *rc = checkMonitorList(*dialog);
    dialog->grab().save(QStringLiteral("outputs-check.png"));
    dialog->reject();
}

// Opens the editor from the outputs page as the operator does; the probe's result.
int openAndCancelEditor(Window& window)
{
    if (QPushButton* page = buttonWithText(window, QStringLiteral("Screens / Outputs")))
        page->click();
    QPushButton* add = buttonWithText(window, I18n::ui(QStringLiteral("+ Output anlegen")));
    if (!add)
        return NoEditor;
    // A probe that finds no editor fires after this call has returned, so it shares its result.
    const auto rc = std::make_shared<int>(NoEditor);
    QTimer::singleShot(150, Qt::PreciseTimer, [rc] { probeEditor(rc); });
    add->click();
    return *rc;
}

// A canvas sharing another's frame shows it, and shows black at picture level zero.
int checkSharedCanvas()
{
    QImage cyan(32, 18, QImage::Format_RGB32);
    cyan.fill(Qt::cyan);
    const auto first = std::make_unique<VideoCanvas>();
    const auto second = std::make_unique<VideoCanvas>();
    first->resize(320, 180);
    second->resize(320, 180);
    first->compositor().acceptFrame(QVideoFrame(cyan));
    second->compositor().copyFrameFrom(first->compositor());
    if (second->grab().toImage().pixel(160, 90) != QColor(Qt::cyan).rgb())
        return SharedFrameMissing;
    second->compositor().fadeLevel = 0.0;
    if (second->grab().toImage().pixel(160, 90) != QColor(Qt::black).rgb())
        return OpacityIgnored;
    return 0;
}

}

int outputsSelfTest(const CommandLine&, Engine& engine)
{
    const auto window = std::make_unique<Window>(engine);
    const int editor = openAndCancelEditor(*window);
    // The cancelled editor must have added nothing.
    if (!engine.project.value(QStringLiteral("outputs")).toArray().isEmpty())
        return OutputAdded;
    if (const int canvas = checkSharedCanvas())
        return canvas;
    return editor;
}
