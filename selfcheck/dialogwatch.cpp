#include "selfcheck/dialogwatch.h"

#include <QApplication>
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
    // Closing answers a message box with its escape button and rejects any other dialog.
    modal->close();
}
