#include "measure/manualdialoghandler.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {

constexpr int LookAgainMs = 50;
// How long a dialog that has not opened yet is waited for: far beyond any dialog's start on a
// loaded machine, short enough that a call that opens none is not held long.
constexpr int PatienceMs = 20000;

QDialog* wanted(ManualDialogHandler::Kind kind)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (kind == ManualDialogHandler::Kind::MessageBox)
        return qobject_cast<QMessageBox*>(modal);
    return qobject_cast<QDialog*>(modal);
}

}

ManualDialogHandler::ManualDialogHandler(int delayMs, std::function<void(QDialog&)> action, Kind kind)
    : action(std::move(action))
    , kind(kind)
    , looksLeft(PatienceMs / LookAgainMs)
{
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] { look(); });
    timer.start(delayMs);
}

void ManualDialogHandler::look()
{
    if (QDialog* dialog = wanted(kind)) {
        action(*dialog);
        return;
    }
    if (looksLeft-- > 0)
        timer.start(LookAgainMs);
}
