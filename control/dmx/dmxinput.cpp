/*
 * Turns received DMX frames into player commands. input() drops frames that don't match the
 * settings, lets arbitrate() decide whether the sender is heard, records it in accept() and has
 * control() read the channels. Cue number and master act on a change against lastLevels, while
 * buttons and direct triggers act on a press of a channel in the armed set, which has been seen
 * released. tick() must be called regularly with the same clock as input(), since it is what
 * notices a lost signal.
 */
#include "control/dmx/dmxinput.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"

namespace {

constexpr int SequenceWindow = 127; // steps ahead that still count as new
constexpr int ButtonCount = 5; // GO, Pause, Stop, Next, Previous
// Highest allowed index of the first button: five buttons at 506 to 510 leave 511, the last
// channel of a universe, for the master.
constexpr int LastButtonBase = 506; // the master channel must stay inside the universe

const char* const Buttons[ButtonCount] = {"play", "pause", "stop", "next", "previous"};

QString sourceIdOf(const DmxWire::Frame& frame, const QHostAddress& sender)
{
    // An sACN sender is known by its CID, so it stays the same source if its address changes;
    // other senders are told apart by address alone.
    if (frame.protocol == DmxWire::sacn())
        return QString::fromLatin1(frame.cid.toHex());
    return sender.toString();
}

bool newerSequence(int sequence, int last)
{
    // Distance going forward around the 0..255 circle: from 250 to 3 is 9 steps, so 3 is newer;
    // from 10 to 8 is 254 steps, so 8 is late. A duplicate gives 0 and is refused.
    const int steps = (sequence - last + 256) % 256;
    return steps >= 1 && steps <= SequenceWindow;
}

}

struct DmxInput::Packet
{
    const QByteArray& levels;
    bool adopted;

    // The cast keeps levels above 127 from turning negative where char is signed.
    int level(int index) const { return quint8(levels.at(index)); }
};

DmxInput::DmxInput(Command command, Select select)
    : command(std::move(command)), select(std::move(select))
{
}

void DmxInput::configure(const DmxSettings& next)
{
    // Everything remembered goes with the old settings, so the next accepted packet counts as
    // newly adopted and a button already held down does not fire.
    settings = next;
    source.clear();
    sourcePriority = -1;
    lastSequence = -1;
    lastInputMs = -1;
    lastLevels.clear();
    armed.clear();
}

bool DmxInput::live(qint64 nowMs) const
{
    return lastInputMs >= 0 && nowMs - lastInputMs <= LossMs;
}

QString DmxInput::state(qint64 nowMs) const
{
    if (!settings.inputEnabled)
        return I18n::ui(QStringLiteral("aus"));
    return live(nowMs) ? I18n::ui(QStringLiteral("Signal")) : I18n::ui(QStringLiteral("kein Signal"));
}

void DmxInput::tick(qint64 nowMs)
{
    if (!settings.inputEnabled || lastInputMs < 0 || nowMs - lastInputMs <= LossMs)
        return;
    // Forgetting first makes a loss count once: lastInputMs becomes -1, so later ticks return
    // early until a new packet is accepted.
    forget();
    if (settings.stopOnInputLoss())
        command(QStringLiteral("stop"), QJsonObject());
}

void DmxInput::forget()
{
    // Source, priority and sequence may stay, because arbitrate() does not look at them while the
    // input is not live.
    lastInputMs = -1;
    lastLevels.clear();
    armed.clear();
}

void DmxInput::input(const DmxWire::Frame& frame, const QHostAddress& sender, qint64 nowMs, const QJsonArray& cues)
{
    // The size check covers the fixed channel offsets read later without further bounds checks.
    if (!settings.inputEnabled || frame.data.size() != DmxWire::UniverseSize)
        return;
    if (frame.protocol != settings.inputProtocol || frame.universe != settings.inputUniverse)
        return;
    if (!settings.sourceAddress.isEmpty()
        && !QHostAddress(settings.sourceAddress).isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
        return;
    const QString id = sourceIdOf(frame, sender);
    bool adopted = false;
    if (!arbitrate(frame, id, nowMs, adopted))
        return;
    if (frame.terminated) {
        terminate(id);
        return;
    }
    // Recorded before control(), whose commands may reconfigure the input; recording afterwards
    // would overwrite that reset with the old source and time.
    accept(frame, id, nowMs);
    control(frame, adopted, cues);
}

// Decides whether the packet is heard: the adopted source in sequence, a source of strictly
// higher priority, or any source while none is live.
bool DmxInput::arbitrate(const DmxWire::Frame& frame, const QString& id, qint64 nowMs, bool& adopted) const
{
    if (!live(nowMs)) {
        adopted = true;
        return true;
    }
    if (id == source) {
        adopted = false;
        // The end of the adopted stream is heard whatever its sequence number. Art-Net packets
        // numbered 0 carry no order and pass too.
        if (frame.terminated)
            return true;
        const bool unnumbered = frame.protocol == DmxWire::artNet() && frame.sequence == 0;
        return unnumbered || lastSequence < 0 || newerSequence(frame.sequence, lastSequence);
    }
    adopted = true;
    // At equal priority the live source keeps the input, so two such senders do not alternate.
    return frame.priority > sourcePriority;
}

// A terminated stream of the adopted source frees the input for the next sender at once.
void DmxInput::terminate(const QString& id)
{
    if (id == source)
        forget();
}

void DmxInput::accept(const DmxWire::Frame& frame, const QString& id, qint64 nowMs)
{
    source = id;
    lastInputMs = nowMs;
    ++rxCount;
    sourcePriority = frame.priority;
    lastSequence = frame.sequence;
}

void DmxInput::control(const DmxWire::Frame& frame, bool adopted, const QJsonArray& cues)
{
    // Addresses count from 1 and indexes from 0. From the start come one or two cue bytes, five
    // buttons and the master: start address 1 with a 16-bit cue uses indexes 0 and 1, then 2 to 6,
    // then 7.
    const qint64 start = qint64(settings.startAddress) - 1;
    const int width = settings.cue16bit ? 2 : 1;
    if (start < 0 || start + width > LastButtonBase || settings.triggerOff >= settings.triggerOn)
        return;
    const int base = int(start);
    const int buttons = base + width;
    if (adopted)
        armed.clear();
    Packet packet{frame.data, adopted};
    // The cue is selected before the buttons are read, so a packet holding both a new number and
    // GO sends select ahead of play.
    selectCue(packet, base, width, cues);
    for (int i = 0; i < ButtonCount; ++i) {
        if (isTrigger(packet, buttons + i))
            command(QString::fromLatin1(Buttons[i]), QJsonObject());
    }
    if (settings.masterEnabled)
        master(packet, buttons + ButtonCount);
    directTriggers(packet, cues);
    // Stored last, because changed() compares this packet with the previous one until here.
    lastLevels = frame.data;
}

bool DmxInput::changed(const Packet& packet, int index) const
{
    // With a new source or no earlier levels everything counts as changed, so its cue number and
    // master apply at once.
    return packet.adopted || lastLevels.isEmpty() || quint8(lastLevels.at(index)) != packet.level(index);
}

// A cue number selects only when it changes, so the operator can select other cues meanwhile.
void DmxInput::selectCue(const Packet& packet, int base, int width, const QJsonArray& cues)
{
    // The high byte comes first: levels 1 and 4 give cue number 260, which is index 259. Number 0
    // selects nothing.
    const int number = width == 2 ? packet.level(base) * 256 + packet.level(base + 1) : packet.level(base);
    if (number == 0 || number > cues.size())
        return;
    if (changed(packet, base) || (width == 2 && changed(packet, base + 1)))
        command(QStringLiteral("select"), QJsonObject{{QStringLiteral("index"), number - 1}});
}

// The fader maps 1..255 onto -59.74..+6 dB; 0 is -60 dB and muted.
void DmxInput::master(const Packet& packet, int channel)
{
    if (!changed(packet, channel))
        return;
    const int level = packet.level(channel);
    const double db = level == 0 ? -60.0 : level * 66.0 / 255.0 - 60.0;
    command(QStringLiteral("master"), QJsonObject{{QStringLiteral("db"), db}});
    // Sent with every fader change, so leaving 0 also lifts the mute.
    command(QStringLiteral("mute"), QJsonObject{{QStringLiteral("muted"), level == 0}});
}

void DmxInput::directTriggers(Packet& packet, const QJsonArray& cues)
{
    // A command may reconfigure the input while the loop runs; walk a copy of the triggers.
    const QJsonArray mappings = settings.directMappings;
    for (const QJsonValue& item : mappings) {
        const QJsonObject mapping = item.toObject();
        const qint64 address = CuePlayback::integer(mapping, QStringLiteral("address"), 0) - 1;
        // Testing the trigger here uses up the press even if the mapping turns out to name no cue.
        if (address < 0 || address >= DmxWire::UniverseSize || !isTrigger(packet, int(address)))
            continue;
        const QJsonValue cueId = mapping.value(QStringLiteral("cueId"));
        // A trigger without a cue id names no cue, not the first cue without an id.
        if (cueId.isUndefined() || cueId.isNull())
            continue;
        for (int index = 0; index < cues.size(); ++index) {
            if (cues.at(index).toObject().value(QStringLiteral("id")) != cueId)
                continue;
            // Play is sent only if the selection succeeded; the search ends at the first cue with
            // this id either way.
            if (select(index))
                command(QStringLiteral("play"), QJsonObject());
            break;
        }
    }
}

bool DmxInput::isTrigger(const Packet& packet, int index)
{
    // The gap between the thresholds stops a wavering level from firing again. With off at 100 and
    // on at 150, the levels 0, 120, 160, 120, 160, 90, 160 fire at the first and last 160 only, as
    // 90 arms the channel again.
    const int level = packet.level(index);
    if (level <= settings.triggerOff) {
        armed.insert(index);
        return false;
    }
    if (level < settings.triggerOn)
        return false;
    if (!armed.contains(index) || packet.adopted)
        return false;
    armed.remove(index);
    return true;
}
