#pragma once

#include <QObject>
#include <QTimer>

// Keeps a check from hanging on a modal dialog: while it lives it polls every 50 ms for an
// active modal widget, closes any it finds and remembers that one appeared. A check that
// expects no dialog fails when `intruded` is set; one that waits for a dialog polls `found`
// until its own deadline.
class DialogWatch : public QObject
{
public:
    DialogWatch();

    bool intruded = false;

private:
    void poll();

    QTimer timer;
};
