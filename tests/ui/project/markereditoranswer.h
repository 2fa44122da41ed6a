#pragma once

#include "app/i18n.h"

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

#include <functional>

// The DMX marker editor answered as an operator fills it: the name, then `fill` on the action
// table, then Save, or Cancel when `save` is false. A warning of the editor is closed and
// counted, and the editor then cancelled, so a refused Save never hangs the test.
class MarkerEditorAnswer
{
public:
    MarkerEditorAnswer(const QString& name, std::function<void(QTableWidget*)> fill = {}, bool save = true)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, name, fill, save] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ++warnings;
                box->button(QMessageBox::Ok)->click();
                if (editor)
                    editor->reject();
                return;
            }
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (!dialog || dialog == editor || dialog->windowTitle() != I18n::ui(QStringLiteral("DMX / Kanalaktionen")))
                return;
            editor = dialog;
            ++count;
            dialog->findChild<QLineEdit*>(QStringLiteral("DmxMarkerName"))->setText(name);
            if (fill)
                fill(dialog->findChild<QTableWidget*>(QStringLiteral("DmxMarkerActions")));
            // Clicked from the event loop, not from this timer's slot: a warning's modal loop
            // then still sees this timer fire.
            QMetaObject::invokeMethod(dialog->findChild<QDialogButtonBox*>()->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Cancel),
                                      &QAbstractButton::click, Qt::QueuedConnection);
        });
        timer.start();
    }

    int count = 0;
    int warnings = 0;

private:
    QTimer timer;
    QPointer<QDialog> editor;
};
