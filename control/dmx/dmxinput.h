#pragma once

#include "control/dmx/dmxsettings.h"
#include "control/dmx/dmxwire.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>

// DMX input as cue control: turns the frames of the control universe into cue commands. It
// listens to one sender at a time (chosen by activity and sACN priority), drops packets out of
// sequence, honours sACN stream termination, and lets buttons fire only on a clean rise from
// the re-arm level to the trigger level, never on the first packet of a sender. Commands leave
// through the callables given at construction, so the logic runs without an engine.
// GUI thread only.
class DmxInput
{
public:
    // Runs one cue command ("play", "select", "master", ...); false when it was refused.
    using Command = std::function<bool(const QString& action, const QJsonObject& args)>;
    // Selects the cue at an index of the cue list; false when it was refused.
    using Select = std::function<bool(int index)>;

    // No accepted packet for longer than this means the input is lost.
    static constexpr qint64 LossMs = 2500;

    DmxInput(Command command, Select select);

    // Takes new settings and forgets the source, levels and armed channels; the received
    // count stays.
    void configure(const DmxSettings& settings);

    // Handles one decoded frame from a sender at clock time nowMs; cues is the cue list in
    // show order (for cue numbers and direct triggers).
    void input(const DmxWire::Frame& frame, const QHostAddress& sender, qint64 nowMs, const QJsonArray& cues);

    // Detects input loss on the runtime's tick; with "inputLoss" "Stop" it stops playback.
    void tick(qint64 nowMs);

    // True while a source is adopted and its last packet is at most LossMs old.
    bool live(qint64 nowMs) const;

    // The input part of the status line: "Signal", "kein Signal" or "aus", translated.
    QString state(qint64 nowMs) const;

    qint64 received() const { return rxCount; }
    const QString& sourceId() const { return source; }

private:
    struct Packet;

    bool arbitrate(const DmxWire::Frame& frame, const QString& id, qint64 nowMs, bool& adopted) const;
    void terminate(const QString& id);
    void accept(const DmxWire::Frame& frame, const QString& id, qint64 nowMs);
    void control(const DmxWire::Frame& frame, bool adopted, const QJsonArray& cues);
    bool isTrigger(const Packet& packet, int index);
    void selectCue(const Packet& packet, int base, int width, const QJsonArray& cues);
    void master(const Packet& packet, int channel);
    void directTriggers(Packet& packet, const QJsonArray& cues);
    bool changed(const Packet& packet, int index) const;
    void forget();

    Command command;
    Select select;
    DmxSettings settings;
    QString source;
    int sourcePriority = -1;
    int lastSequence = -1;
    qint64 lastInputMs = -1;
    QByteArray lastLevels;
    QSet<int> armed;
    qint64 rxCount = 0;
};
