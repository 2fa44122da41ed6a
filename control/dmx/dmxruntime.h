#pragma once

#include "control/dmx/dmxinput.h"
#include "control/dmx/dmxmarkersync.h"
#include "control/dmx/dmxmixer.h"
#include "control/dmx/dmxnetwork.h"
#include "control/dmx/dmxratepacer.h"
#include "control/dmx/dmxsettings.h"
#include "control/playerclock.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

class Engine;

// The DMX side of the running show: keeps the sockets bound as the project's "dmxIO" record
// says, feeds the marker mixer from what plays, sends its universes at the configured rate
// (ending a stream with sACN termination packets), turns the control universe into cue
// commands, and writes the DMX status line into the engine. A QObject child of the engine;
// everything runs on the GUI thread (its 10 ms timer, the sockets, Engine::changed).
class DmxRuntime : public QObject
{
public:
    static constexpr int TickMs = 10;

    // ports are fixed in a show; only tests move them off the protocols' own ports.
    explicit DmxRuntime(Engine& engine, DmxPorts ports = DmxPorts());
    // Ends output cleanly: the final levels once, then three terminated sACN packets.
    ~DmxRuntime() override;

    // Re-reads the project's "dmxIO"; nothing happens while it equals the applied record.
    void configure();
    // One step: input loss, marker sync, rate-limited send, status line.
    void tick();
    // The DMX status line: the current error, else the counters and the input and output state.
    QString status() const;
    // Runs a cue command; a refusal becomes the error text "DMX: " plus the engine's message.
    bool action(const QString& name, const QJsonObject& args);

private:
    void armTick();
    // Takes what the engine's own player says now, when there is no cue runtime.
    void followPlayer();
    DmxPlayback playback();
    // Milliseconds until the marker schedule's next level change on the player's clock,
    // negative when none is pending.
    qint64 untilNextChange(const DmxPlayback& state) const;
    void endOutput();
    void transmit(bool terminated);
    qint64 now() const { return clock.elapsed(); }

    Engine& engine;
    QTimer timer;
    QElapsedTimer clock;
    QJsonObject config;
    DmxSettings settings;
    DmxNetwork network;
    DmxInput input;
    DmxMixer mixer;
    DmxMarkerSync markers;
    DmxRatePacer pacer;
    PlayerClock playerClock;
    // When the schedule's next level change is due on `clock`, -1 when none is pending.
    qint64 nextChangeNs = -1;
    QString errorText;
};
