#include "control/midiruntime.h"

#include "app/i18n.h"
#include "control/midicommandrunner.h"
#include "control/midiinputqueue.h"
#include "control/midiport.h"
#include "control/ownplayback.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "platform/midi/midiports.h"

#include <QJsonArray>
#include <QThread>

namespace {

QJsonObject record(const Engine& engine, const char* key)
{
    return engine.project.value(QLatin1String(key)).toObject();
}

bool enabled(const QJsonObject& port)
{
    return port.value(QStringLiteral("enabled")).toBool();
}

qint64 whole(const QJsonObject& object, const char* key)
{
    return CuePlayback::integer(object, QLatin1String(key), 0);
}

QString numbered(const char* german, int number)
{
    return I18n::ui(QString::fromUtf8(german)) + QString::number(number) + QLatin1Char(')');
}

}

// What the driver thread may reach: the queue (atomics and a queued call). The ports live here
// too, so that the input is closed, and its thread joined, before the queue goes.
struct MidiRuntime::Private
{
    explicit Private(MidiRuntime* owner)
        : owner(owner)
        , queue(owner, [owner](quint32 message) { owner->receive(message); })
    {
    }

    MidiRuntime* const owner;
    MidiInputQueue queue;
    quint64 received = 0;
    quint64 sent = 0;
    std::unique_ptr<MidiPlatform::InputPort> input;
    std::unique_ptr<MidiPlatform::OutputPort> output;
};

MidiRuntime::MidiRuntime(Engine& engine)
    : QObject(&engine)
    , engine(engine)
    , d(std::make_unique<Private>(this))
{
    Q_ASSERT(QThread::currentThread() == engine.thread());
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TickMs);
    clock.start();
    connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    // The engine announces every report of its player: the player clock takes it as it comes,
    // not up to a tick later.
    connect(&engine, &Engine::changed, this, [this] {
        configure();
        followReport();
    });
    configure();
    timer.start();
}

MidiRuntime::~MidiRuntime()
{
    timer.stop();
    closePorts();
    d.reset();
}

MidiRuntime::Counters MidiRuntime::counters() const
{
    return Counters { d->received, d->sent, d->queue.dropped(), d->queue.pending() };
}

// The input goes first and its driver thread is joined, then calls it posted are made void;
// what the markers hold is released through the old output before that closes.
void MidiRuntime::closePorts()
{
    if (d->input) {
        d->input->close();
        d->input.reset();
    }
    d->queue.invalidate();
    send(timeline.stop(true));
    if (d->output) {
        d->output->close();
        d->output.reset();
    }
}

void MidiRuntime::configure()
{
    const QJsonObject input = record(engine, "midiInput");
    const QJsonObject output = record(engine, "midiOutput");
    // Runs on every Engine::changed, many times a second while cues play: an unchanged pair of
    // records costs only the comparison and never touches the ports.
    if (input == appliedInput && output == appliedOutput)
        return;
    closePorts();
    appliedInput = input;
    appliedOutput = output;
    mapper.config = input;
    mapper.heldNotes.clear();
    mapper.armedControllers.clear();
    playerTimelineRunning = false;
    playerCueId.clear();
    errorText.clear();
    // Passes still running are scheduled again on the next tick, from where they stand.
    passes.forget();
    if (enabled(input))
        openInput();
    if (enabled(output))
        openOutput();
}

void MidiRuntime::openInput()
{
    const int id = resolveMidiPort(true, appliedInput);
    if (id < 0) {
        errorText = I18n::ui(QStringLiteral("MIDI-Eingang nicht verfügbar"));
        return;
    }
    MidiInputQueue* queue = &d->queue;
    int error = 0;
    d->input = MidiPlatform::platformMidi()->openInput(quint32(id), [queue](quint32 message) { queue->push(message); }, error);
    if (!d->input) {
        errorText = numbered("MIDI-Eingang kann nicht geöffnet werden (", error);
        return;
    }
    // A port that opened but did not start stays open until the next configuration.
    if (d->input->start() != 0)
        errorText = I18n::ui(QStringLiteral("MIDI-Eingang konnte nicht gestartet werden"));
}

void MidiRuntime::openOutput()
{
    const int id = resolveMidiPort(false, appliedOutput);
    if (id < 0) {
        errorText = I18n::ui(QStringLiteral("MIDI-Ausgang nicht verfügbar"));
        return;
    }
    int error = 0;
    d->output = MidiPlatform::platformMidi()->openOutput(quint32(id), error);
    if (!d->output)
        errorText = numbered("MIDI-Ausgang kann nicht geöffnet werden (", error);
}

void MidiRuntime::receive(quint32 message)
{
    ++d->received;
    ++engine.midiMessageCount;
    engine.lastMidiMessage = message;
    MidiCommandTarget target;
    target.cues = [this] { return engine.cues; };
    target.select = [this](int index) { return engine.select(index); };
    target.command = [this](const QString& action, const QJsonObject& arguments) { return engine.command(action, arguments); };
    target.lastError = [this] { return engine.lastError; };
    const QString failure = runMidiCommands(mapper.consume(message), target);
    if (!failure.isEmpty())
        errorText = failure;
}

void MidiRuntime::send(const QList<quint32>& messages)
{
    if (!d->output)
        return;
    for (const quint32 message : messages) {
        const int error = d->output->send(message);
        if (error == 0)
            ++d->sent;
        else
            errorText = numbered("MIDI-Senden fehlgeschlagen (", error);
    }
}

void MidiRuntime::tick()
{
    if (enabled(appliedOutput)) {
        if (engine.runtime())
            followPasses();
        else
            followPlayer();
    }
    engine.midiStatus = status();
}

// With the cue runtime: each pass's markers are queued once when the pass appears and
// released when it goes; a new playback generation or a seek starts everything afresh.
void MidiRuntime::followPasses()
{
    if (engine.playbackGeneration != seenGeneration || engine.seekCount != seenSeekCount) {
        send(timeline.stop(true));
        passes.forget();
        seenGeneration = engine.playbackGeneration;
        seenSeekCount = engine.seekCount;
    }
    const MarkerPassFollower::Changes changes = passes.follow(engine.markerTimelines());
    for (const MarkerPassFollower::Joined& pass : changes.joined)
        timeline.enqueue(pass.record.value(QStringLiteral("midiMarkers")).toArray(), whole(pass.record, "offsetMs"),
                         pass.fromMs, whole(pass.record, "endMs"), pass.id);
    for (const QString& id : changes.left)
        send(timeline.stopOwner(id));
    send(timeline.advance(engine.outputPosition()));
}

void MidiRuntime::followReport()
{
    if (!engine.runtime())
        playerClock.follow(ownPlayerReport(engine), now());
}

// Without the cue runtime: the active cue's markers restart on a new cue, a new playback
// generation, a seek (from the new position) or a jump back without a seek, as a loop makes
// (from the cue's start). They follow the player clock, which runs on between the player's
// reports, so that a marker goes out when the cue reaches it, not on the next report.
void MidiRuntime::followPlayer()
{
    followReport();
    if (!ownPlayerPlaysActiveCue(engine)) {
        if (playerTimelineRunning) {
            send(timeline.stop(true));
            playerTimelineRunning = false;
            playerCueId.clear();
        }
        return;
    }
    const QJsonObject cue = engine.cues.at(engine.activeIndex).toObject();
    const QString id = cue.value(QStringLiteral("id")).toVariant().toString();
    const qint64 position = playerClock.positionAt(now());
    const bool unchanged = playerTimelineRunning && id == playerCueId && engine.playbackGeneration == seenGeneration
        && engine.seekCount == seenSeekCount && position >= lastPositionMs;
    if (!unchanged) {
        send(timeline.stop(true));
        const qint64 from = engine.seekCount != seenSeekCount ? position : CuePlayback::in(cue);
        timeline.start(cue.value(QStringLiteral("midiMarkers")).toArray(), from);
        playerCueId = id;
        seenGeneration = engine.playbackGeneration;
        seenSeekCount = engine.seekCount;
        playerTimelineRunning = true;
    }
    send(timeline.advance(position));
    lastPositionMs = position;
}

QString MidiRuntime::status() const
{
    if (!errorText.isEmpty())
        return errorText;
    const auto word = [](const QJsonObject& port) {
        return enabled(port) ? I18n::ui(QStringLiteral("aktiv")) : I18n::ui(QStringLiteral("aus"));
    };
    return I18n::ui(QStringLiteral("MIDI RX %1 | TX %2 | Verworfen %3 · Eingang %4 · Ausgang %5"))
        .arg(d->received)
        .arg(d->sent)
        .arg(d->queue.dropped())
        .arg(word(appliedInput), word(appliedOutput));
}
