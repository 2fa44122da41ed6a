#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

// Answers the next modal dialog of a check without ever leaving it open: while it lives it polls
// every 10 ms for an active modal widget and hands the first one it sees to `answer`. A dialog
// that is still open when the deadline has passed (none came, or the answer did not close it)
// is closed, so a check that waits in a modal loop always gets out of it, and `timedOut` says so.
class ModalAnswer : public QObject
{
public:
    ModalAnswer(std::function<void(QWidget* modal)> answer, int deadlineMs);

    bool answered = false;
    bool timedOut = false;

private:
    void poll();

    std::function<void(QWidget*)> reply;
    int deadline;
    QElapsedTimer elapsed;
    QTimer timer;
};
