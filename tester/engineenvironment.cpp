/*
 * Builds an engine's environment in two steps. base() copies the given environment and strips the
 * tuning variables; applyCase() then writes one case's values into the result, and puts four of
 * the stripped names back with values of its own. The order matters: base() run afterwards would
 * remove those four again. applyCase() can be repeated on the same environment for case after
 * case, since it overwrites or removes each name it handles.
 */
#include "tester/engineenvironment.h"

#include <QStringList>

namespace EngineEnvironment {

const QStringList& tuningVariables()
{
    static const QStringList names = {
        QStringLiteral("LUMORIN_TRACE_LOOP_PCM"), QStringLiteral("LUMORIN_PRECISE_POSITION_TIMER"),
        QStringLiteral("LUMORIN_TRANSPORT_INDEPENDENT_TIMERS"), QStringLiteral("LUMORIN_D3D_COPY_POOL"),
        QStringLiteral("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), QStringLiteral("QT_DISABLE_HW_TEXTURES_CONVERSION"),
        QStringLiteral("QV4_FORCE_INTERPRETER"), QStringLiteral("LUMORIN_D3D_TRACE"),
        QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("QT_DEBUG_PLUGINS"),
        QStringLiteral("LUMORIN_ASYNC_NDI"), QStringLiteral("LUMORIN_SYNC_NDI"),
        QStringLiteral("LUMORIN_PRESENTATION_CLOCK"), QStringLiteral("LUMORIN_HIDE_PLAYER_PREVIEW"),
        QStringLiteral("LUMORIN_CONTROLLER_NO_VSYNC"), QStringLiteral("LUMORIN_CONTROLLER_RASTER_PREVIEW"),
        QStringLiteral("LUMORIN_THREADED_MONITOR"), QStringLiteral("LUMORIN_OWNED_OUTPUT_RHI"),
        QStringLiteral("LUMORIN_HONOR_TIMER_RESOLUTION"), QStringLiteral("LUMORIN_STALL_STACK_DIAGNOSTIC"),
        QStringLiteral("QT_D3D_NO_VBLANK_THREAD"), QStringLiteral("QT_D3D_MAX_FRAME_LATENCY"),
        QStringLiteral("LUMORIN_PRESENT_NO_VSYNC"), QStringLiteral("LUMORIN_FRAME_TRACE"),
        QStringLiteral("LUMORIN_LEGACY_VIDEO_PACING"), QStringLiteral("LUMORIN_TRANSITION_CACHE_MIB"),
    };
    return names;
}

QProcessEnvironment base(const QProcessEnvironment& system)
{
    QProcessEnvironment environment = system;
    for (const QString& name : tuningVariables())
        environment.remove(name);
    return environment;
}

void applyCase(QProcessEnvironment& environment, const Case& facts)
{
    const QString measurement = QStringLiteral("LUMORIN_BENCHMARK_MEASUREMENT_EVENT");
    // This name is not among the tuning variables, so an inherited one would survive base(); it
    // goes here even when the case has none.
    environment.remove(measurement);
    if (!facts.measurementEvent.isEmpty())
        environment.insert(measurement, facts.measurementEvent);
    // Off is written as "0" rather than left out, so both trace variables are present in each
    // case.
    const QString trace = facts.traceFrames ? QStringLiteral("1") : QStringLiteral("0");
    environment.insert(QStringLiteral("LUMORIN_STACK_REPORT_DIR"), facts.tempFolder);
    environment.insert(QStringLiteral("LUMORIN_PRESENTATION_CLOCK"), facts.presentationClock);
    environment.insert(QStringLiteral("LUMORIN_FRAME_TRACE"), trace);
    environment.insert(QStringLiteral("LUMORIN_D3D_TRACE"), trace);
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
}

}
