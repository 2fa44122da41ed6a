#include "control/dmx/dmxruntime.h"

#include "app/i18n.h"
#include "control/ownplayback.h"
#include "engine/engine.h"

#include <QThread>

#include <algorithm>

namespace {

// A stream ends with the final levels once and three terminated packets, so a receiver
// that misses one still learns that the source is gone.
constexpr int TerminationPackets = 3;

QJsonObject dmxRecord(const Engine& engine)
{
    return engine.project.value(QStringLiteral("dmxIO")).toObject();
}

}

DmxRuntime::DmxRuntime(Engine& engine, DmxPorts ports)
    : QObject(&engine)
    , engine(engine)
    , network([this] { return now(); }, ports)
    , input([this](const QString& name, const QJsonObject& args) { return action(name, args); },
            [this](int index) { return this->engine.select(index); })
{
    Q_ASSERT(QThread::currentThread() == engine.thread());
    clock.start();
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] {
        tick();
        armTick();
    });
    connect(&network, &DmxNetwork::failed, this, [this](const QString& text) { errorText = text; });
    connect(&network, &DmxNetwork::received, this, [this](const DmxWire::Frame& frame, const QHostAddress& sender) {
        input.input(frame, sender, now(), this->engine.cues);
    });
    // The engine announces every report of its player: the player clock takes it as it comes,
    // not up to a tick later.
    connect(&engine, &Engine::changed, this, [this] {
        configure();
        followPlayer();
    });
    configure();
    armTick();
}

DmxRuntime::~DmxRuntime()
{
    timer.stop();
    if (settings.outputEnabled)
        endOutput();
    network.close();
}

// The tick falls on whole multiples of TickMs of the runtime's clock, where the send slots are
// counted. A repeating timer would start a new grid after any tick more than one interval late,
// and from then on the slots would meet the ticks at a random phase, up to a whole tick away
// from their schedule. A marker's level change due between two grid points gets a tick of its
// own at its time, so that it is not applied up to a tick late. Rounding the wait up to whole
// milliseconds keeps a tick from coming before its time.
void DmxRuntime::armTick()
{
    constexpr qint64 tickNs = qint64(TickMs) * 1000000;
    const qint64 elapsedNs = clock.nsecsElapsed();
    qint64 dueNs = (elapsedNs / tickNs + 1) * tickNs;
    if (nextChangeNs > elapsedNs)
        dueNs = std::min(dueNs, nextChangeNs);
    timer.start(int((dueNs - elapsedNs + 999999) / 1000000));
}

void DmxRuntime::configure()
{
    const QJsonObject next = dmxRecord(engine);
    // Engine::changed fires many times a second while cues play; an unchanged record costs
    // only this comparison.
    if (next == config)
        return;
    if (settings.outputEnabled)
        endOutput(); // with the old targets and settings
    network.close();
    config = next;
    settings = DmxSettings::read(config);
    // Passes already known are not queued again, so their remaining markers are skipped; the
    // single-player schedule is rebuilt on the next tick.
    mixer = DmxMixer();
    markers.forgetCue();
    input.configure(settings);
    errorText.clear();
    network.open(settings);
}

void DmxRuntime::endOutput()
{
    mixer.stop(settings.resetOnStop());
    transmit(false);
    for (int i = 0; i < TerminationPackets; ++i)
        transmit(true);
}

void DmxRuntime::transmit(bool terminated)
{
    network.transmit(mixer.universes(), terminated);
}

void DmxRuntime::tick()
{
    nextChangeNs = -1;
    engine.dmxStatus = status();
    input.tick(now());
    if (!settings.outputEnabled)
        return;
    // A failed bind keeps output off until the settings change.
    if (!errorText.isEmpty() && !network.bound())
        return;
    const DmxPlayback state = playback();
    const quint64 applied = mixer.appliedCount();
    markers.sync(mixer, state, settings.resetOnStop());
    const qint64 changeInMs = untilNextChange(state);
    nextChangeNs = changeInMs >= 0 ? clock.nsecsElapsed() + changeInMs * 1000000 : -1;
    if (pacer.due(now(), settings.rate, mixer.appliedCount() != applied, changeInMs))
        transmit(false);
    network.pruneDigests();
    engine.dmxStatus = status();
}

void DmxRuntime::followPlayer()
{
    if (engine.runtime())
        return;
    playerClock.follow(ownPlayerReport(engine), now());
}

// What plays, as the marker sync reads it: the passes of the cue runtime on its clock, or the
// engine's own player with its active cue on the player clock.
DmxPlayback DmxRuntime::playback()
{
    DmxPlayback state;
    state.cueRuntime = engine.runtime() != nullptr;
    state.generation = qint64(engine.playbackGeneration);
    state.seekCount = qint64(engine.seekCount);
    if (state.cueRuntime) {
        state.markerTimelines = engine.markerTimelines();
        state.outputPositionMs = engine.outputPosition();
        return state;
    }
    followPlayer();
    state.playing = ownPlayerPlaysActiveCue(engine);
    if (state.playing) {
        state.cue = engine.cues.at(engine.activeIndex).toObject();
        state.positionMs = playerClock.positionAt(now());
        state.positionRuns = playerClock.runsAt(now());
    }
    return state;
}

qint64 DmxRuntime::untilNextChange(const DmxPlayback& state) const
{
    const std::optional<qint64> next = mixer.nextEventMs();
    if (!next || !state.clockRuns())
        return -1;
    return std::max<qint64>(0, *next - state.clockMs());
}

QString DmxRuntime::status() const
{
    if (!errorText.isEmpty())
        return errorText;
    const QString output = settings.outputEnabled ? I18n::ui(QStringLiteral("aktiv")) : I18n::ui(QStringLiteral("aus"));
    return I18n::ui(QStringLiteral("RX %1 | TX %2 | Eingang: %3 | Ausgang: %4"))
        .arg(input.received())
        .arg(network.counters().sent)
        .arg(input.state(now()), output);
}

bool DmxRuntime::action(const QString& name, const QJsonObject& args)
{
    if (engine.command(name, args))
        return true;
    errorText = QStringLiteral("DMX: ") + engine.lastError;
    return false;
}
