#include "selfcheck/dialogwatch.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

DialogWatch::DialogWatch()
{
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    timer.start();
}

void DialogWatch::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    intruded = true;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}
