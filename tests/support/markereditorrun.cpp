/*
 * Drives a modal dialog from a 10 ms timer, since open() blocks until the dialog closes. Each tick
 * looks at the active modal widget and either closes a warning, fills a new editor, or cancels one
 * it has already filled.
 */
#include "markereditorrun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

MarkerEditorRun MarkerEditorRun::answer(const Widgets& widgets, const QString& name,
                                        const std::function<void(QTableWidget*)>& fill, const std::function<bool()>& open)
{
    MarkerEditorRun run;
    // Clears itself when the dialog is destroyed, so a later dialog at the same address is not
    // taken for this one.
    QPointer<QDialog> editor;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++run.warnings;
            box->button(QMessageBox::Ok)->click();
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return;
        // A refused Save comes here after its warning is closed: warnings is 1, stayedOpen turns
        // true, and reject() lets open() return.
        if (dialog == editor) {
            run.stayedOpen = true;
            dialog->reject();
            return;
        }
        editor = dialog;
        dialog->findChild<QLineEdit*>(widgets.nameField)->setText(name);
        fill(dialog->findChild<QTableWidget*>(widgets.actionTable));
        // Clicked from the event loop, not from this timer's slot: a warning's modal loop then
        // still sees this timer fire.
        QMetaObject::invokeMethod(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), &QAbstractButton::click,
                                  Qt::QueuedConnection);
    });
    timer.start();
    run.accepted = open();
    return run;
}
