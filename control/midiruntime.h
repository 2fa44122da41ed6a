#pragma once

#include "control/markerpassfollower.h"
#include "control/midimapper.h"
#include "control/miditimeline.h"
#include "control/playerclock.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class Engine;

// The show's MIDI ports: opens the input and output that the project's "midiInput" and
// "midiOutput" records name, turns incoming short messages into cue commands, plays the MIDI
// markers of running cues to the output, and writes the MIDI status line into the engine on
// every 10 ms tick. A QObject child of the engine. The input's driver thread only hands
// messages to a bounded queue; everything else runs on the GUI thread.
class MidiRuntime : public QObject
{
public:
    static constexpr int TickMs = 10;

    struct Counters
    {
        quint64 received = 0; // messages handed to receive()
        quint64 sent = 0; // messages the output port accepted
        quint64 dropped = 0; // messages refused while the queue to the GUI thread was full
        int pending = 0; // messages queued to the GUI thread and not yet delivered
    };

    explicit MidiRuntime(Engine& engine);
    // Closes the input (joining its driver thread), releases what the markers hold through the
    // still open output, then closes it.
    ~MidiRuntime() override;

    // Applies the project's MIDI records; nothing happens while both equal the applied ones.
    void configure();
    // One step: marker output, then the status line.
    void tick();
    // GUI-thread handling of one incoming short message.
    void receive(quint32 message);
    // Writes short messages to the output port, in order; lost when no port is open.
    void send(const QList<quint32>& messages);

    Counters counters() const;

private:
    struct Private;

    void closePorts();
    void openInput();
    void openOutput();
    void followPasses();
    // Takes what the engine's own player says now, when there is no cue runtime.
    void followReport();
    void followPlayer();
    QString status() const;
    qint64 now() const { return clock.elapsed(); }

    Engine& engine;
    std::unique_ptr<Private> d;
    QJsonObject appliedInput;
    QJsonObject appliedOutput;
    MidiMapper mapper;
    MidiTimeline timeline;
    QTimer timer;
    QElapsedTimer clock;
    PlayerClock playerClock;
    quint64 seenGeneration = 0;
    quint64 seenSeekCount = 0;
    QString playerCueId;
    bool playerTimelineRunning = false;
    qint64 lastPositionMs = -1;
    QString errorText;
    MarkerPassFollower passes;
};
