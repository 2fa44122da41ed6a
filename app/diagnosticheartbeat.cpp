/*
 * Ticks on a precise timer, refreshes the shared block and measures the time since the previous
 * tick, so a blocked event loop shows up as one late beat.
 */
#include "app/diagnosticheartbeat.h"

#include "app/playbackdiagnostics.h"

#include <QJsonObject>

DiagnosticHeartbeat::DiagnosticHeartbeat(QObject* parent)
    : QObject(parent)
{
    if (qEnvironmentVariableIntValue("LUMORIN_STALL_STACK_DIAGNOSTIC") == 1 && block.create())
        block.beat();
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(PeriodMs);
    connect(&timer, &QTimer::timeout, this, [this] { beat(); });
    timer.start();
    // A stall before the first tick counts from the start.
    previousUs = PlaybackDiagnostics::nowUs();
}

void DiagnosticHeartbeat::beat()
{
    block.beat();
    const qint64 nowUs = PlaybackDiagnostics::nowUs();
    // The record starts at the last beat: ticks at 100 ms and 195 ms file 95 ms from 100 ms on.
    if (nowUs - previousUs > GapUs && PlaybackDiagnostics::active.load())
        PlaybackDiagnostics::add(QStringLiteral("gui.heartbeat"), previousUs, nowUs - previousUs, QJsonObject());
    previousUs = nowUs;
}
