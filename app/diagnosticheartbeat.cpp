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
}

void DiagnosticHeartbeat::beat()
{
    block.beat();
    const qint64 nowUs = PlaybackDiagnostics::nowUs();
    if (previousUs >= 0 && nowUs - previousUs > GapUs && PlaybackDiagnostics::active.load())
        PlaybackDiagnostics::add(QStringLiteral("gui.heartbeat"), previousUs, nowUs - previousUs, QJsonObject());
    previousUs = nowUs;
}
