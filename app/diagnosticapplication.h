#pragma once

#include <QApplication>

// The show program's application object. While a measurement run is active it times every
// event the GUI thread dispatches and every long wait of its event dispatcher, so stalls show
// up in the timing records.
class DiagnosticApplication : public QApplication
{
public:
    DiagnosticApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Events of 20 ms or more are recorded as "gui.event"; dispatcher waits of 80 ms or more
    // as "gui.dispatcher_wait".
    static constexpr qint64 SlowEventUs = 20000;
    static constexpr qint64 LongWaitUs = 80000;

    // The check of --gui-diagnostics-self-test: a 90 ms event of its own on the GUI thread must
    // come back as a "gui.event" record that names its receiver. 0 when it does, else 1.
    static int selfTest();

private:
    void blockStarts();
    void awoke();

    qint64 blockedAtUs = -1;
};
