/*
 * Polls on a timer, so it works inside a dialog's own modal loop; polling goes on after the answer
 * until the deadline.
 */
#include "selfcheck/modalanswer.h"

#include <QApplication>
#include <QWidget>

ModalAnswer::ModalAnswer(std::function<void(QWidget* modal)> answer, int deadlineMs)
    : reply(std::move(answer))
    , deadline(deadlineMs)
{
    elapsed.start();
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    timer.start();
}

void ModalAnswer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && !answered) {
        // Set before the call, because polling may re-enter here while the answer runs an event
        // loop.
        answered = true;
        reply(modal);
        return;
    }
    if (elapsed.elapsed() < deadline)
        return;
    timer.stop();
    if (modal) {
        timedOut = true;
        // Closing rejects a dialog and answers a message box with its escape button.
        modal->close();
    } else if (!answered) {
        timedOut = true;
    }
}
