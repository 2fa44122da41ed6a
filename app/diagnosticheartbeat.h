#pragma once

#include "platform/system/heartbeatblock.h"

#include <QObject>
#include <QTimer>

// The GUI thread's heartbeat during a measurement run: every 20 ms it leaves a fresh beat in
// the shared block, so that a watcher outside sees at once when the GUI thread stops. A gap of
// more than 80 ms between two beats is filed as a "gui.heartbeat" timing record. The block is
// made only when LUMORIN_STALL_STACK_DIAGNOSTIC is 1; the records are kept in any case.
class DiagnosticHeartbeat : public QObject
{
public:
    static constexpr int PeriodMs = 20;
    static constexpr qint64 GapUs = 80000;

    explicit DiagnosticHeartbeat(QObject* parent = nullptr);

    bool sharing() const { return block.exists(); }
    // The beats end here; the block keeps its last value until the heartbeat goes.
    void stop() { timer.stop(); }

private:
    void beat();

    HeartbeatBlock block;
    QTimer timer;
    qint64 previousUs = -1;
};
