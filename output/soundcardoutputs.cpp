/*
 * Keeps one SoundCardDevice per card name and steers records, clock changes and decoded audio to
 * it. setSources sorts the records by card and rebuilds the routes; submit, on a decoding thread,
 * follows a route to its device or parks the buffer in the held store until a record names the
 * source. Calls that create devices or change routes or the clock lock devicesMutex and then
 * mutex; submit takes mutex alone, and the status readers devicesMutex alone. Devices leave the
 * map only in the destructor, so the raw pointers in the routes stay valid until then.
 */
#include "output/soundcardoutputs.h"

#include "output/heldaudio.h"
#include "output/soundcarddevice.h"
#include "platform/audio/soundcards.h"

#include <QJsonObject>

#include <algorithm>

namespace {

// What a pull adds on top of the stream's latency: the block it renders is at most this long.
constexpr qint64 PullMarginMs = 10;
// What a rewrite adds on top of its margin: the card's thread waking for it on a busy machine.
constexpr qint64 RewriteWakeMs = 3;
// A record without the key gives an empty name, which stands for the default output.
QString deviceOf(const QJsonObject& record)
{
    return record.value(QStringLiteral("audioDevice")).toString();
}

// Waiting for the server counts as failing too, so its error text shows although the stream may
// recover by itself.
bool failing(SoundCard::State state)
{
    return state == SoundCard::State::Failed || state == SoundCard::State::WaitingForServer;
}

// How much a card in this state keeps the show from sounding: the cards together are in the
// state of the one that keeps it most.
int severity(SoundCard::State state)
{
    switch (state) {
    case SoundCard::State::Failed:
        return 4;
    case SoundCard::State::WaitingForServer:
        return 3;
    case SoundCard::State::Opening:
        return 2;
    case SoundCard::State::Running:
        return 1;
    case SoundCard::State::Closed:
        break;
    }
    return 0;
}

} // namespace

SoundCardOutputs::SoundCardOutputs()
    : SoundCardOutputs(SoundCard::platformSoundCards())
{
}

SoundCardOutputs::SoundCardOutputs(std::shared_ptr<SoundCard::System> system, int latencyMs)
    : system(std::move(system))
    , latencyMs(latencyMs)
    , held(std::make_unique<HeldAudio>())
{
}

SoundCardOutputs::~SoundCardOutputs()
{
    // Each device closes its stream with a bounded wait; none holds our mutex meanwhile.
    std::map<QString, std::unique_ptr<SoundCardDevice>> closing;
    {
        QMutexLocker devicesLock(&devicesMutex);
        QMutexLocker lock(&mutex);
        // The routes point into devices, so both are emptied under the same lock: whoever gets it
        // next finds no route to a device that is being closed.
        routes.clear();
        closing.swap(devices);
    }
    closing.clear();
}

// The caller holds both mutexes, since this may add to devices and reads clock.
SoundCardDevice* SoundCardOutputs::deviceFor(const QString& device)
{
    auto found = devices.find(device);
    if (found == devices.end()) {
        found = devices.emplace(device, std::make_unique<SoundCardDevice>(*system, device, latencyMs)).first;
        // setClock reaches only the devices that exist when it runs, so a new one is given the
        // current clock here.
        found->second->setClock(clock);
    }
    return found->second.get();
}

void SoundCardOutputs::route(const QString& sourceId, SoundCardDevice* device)
{
    routes.insert(sourceId, device);
    // The caller holds mutex across both steps, so no buffer from submit can come between the held
    // audio and the route: the held buffers reach the device first.
    held->release(sourceId, [&](const QAudioBuffer& buffer, qint64 startMs) { device->submit(sourceId, buffer, startMs); });
}

void SoundCardOutputs::setSources(const QJsonArray& records, double masterDb, bool muted)
{
    QMutexLocker devicesLock(&devicesMutex);
    QMutexLocker lock(&mutex);
    std::map<QString, QJsonArray> perDevice;
    // Every open card gets an entry, even without records: if cards A and B are open and the
    // records name only A, B receives an empty list and drops its old sources.
    for (const auto& [name, device] : devices)
        perDevice[name];
    for (const QJsonValue& value : records)
        perDevice[deviceOf(value.toObject())].append(value);
    routes.clear();
    for (const auto& [name, list] : perDevice) {
        SoundCardDevice* device = deviceFor(name);
        // The order matters: records first, then the held audio that route releases, and only then
        // the waiting heads, which need both.
        device->setSources(list, masterDb, muted);
        for (const QJsonValue& value : list)
            route(value.toObject().value(QStringLiteral("id")).toString(), device);
        device->askFloatingHeads();
    }
}

bool SoundCardOutputs::floatHead(const QString& device, const QString& passId, qint64 provisionalMs, qint64 floorMs)
{
    QMutexLocker devicesLock(&devicesMutex);
    QMutexLocker lock(&mutex);
    return deviceFor(device)->floatHead(passId, provisionalMs, floorMs);
}

std::optional<qint64> SoundCardOutputs::settleHead(const QString& passId, bool force)
{
    QMutexLocker lock(&devicesMutex);
    for (const auto& [name, device] : devices) {
        if (const std::optional<qint64> shiftMs = device->settleHead(passId, force))
            return shiftMs;
    }
    return force ? std::optional<qint64>(0) : std::nullopt;
}

void SoundCardOutputs::open(const QStringList& names)
{
    QMutexLocker devicesLock(&devicesMutex);
    QMutexLocker lock(&mutex);
    for (const QString& name : names)
        deviceFor(name);
}

void SoundCardOutputs::setClock(const RuntimeClockView& next)
{
    QMutexLocker devicesLock(&devicesMutex);
    QMutexLocker lock(&mutex);
    // A clock change within the same epoch leaves the held audio in place.
    if (next.epoch != clock.epoch)
        held->clear();
    clock = next;
    for (const auto& [name, device] : devices)
        device->setClock(clock);
}

void SoundCardOutputs::submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    // Held through the device's submit, so that setSources cannot reroute the source halfway
    // through a hand-off.
    QMutexLocker lock(&mutex);
    SoundCardDevice* device = routes.value(sourceId);
    if (device)
        device->submit(sourceId, buffer, startMs);
    else
        held->hold(sourceId, buffer, startMs);
}

void SoundCardOutputs::splice(const QStringList& ending, const QString& taking, qint64 atMs)
{
    QMutexLocker lock(&devicesMutex);
    for (const auto& [name, device] : devices)
        device->splice(ending, taking, atMs);
}

qint64 SoundCardOutputs::queuedUntilMs(const QStringList& passIds) const
{
    qint64 latest = -1;
    QMutexLocker lock(&devicesMutex);
    for (const auto& [name, device] : devices)
        latest = std::max(latest, device->queuedEnd(passIds));
    // 48 frames make one millisecond, rounded down. The test comes first because -1 / 48 truncates
    // to 0, which would read as audio ending at time zero.
    return latest < 0 ? -1 : latest / 48;
}

// A card that rewrites its queued audio starts a new sound just beyond its rewrite margin; any
// other only after everything it has queued: the queue its stream aims at (grown after its
// underruns), or its latency where that reads longer.
qint64 SoundCardOutputs::leadMs() const
{
    return cardLeadMs(true);
}

qint64 SoundCardOutputs::queuedMs() const
{
    return cardLeadMs(false);
}

qint64 SoundCardOutputs::cardLeadMs(bool rewriting) const
{
    // Rounds up, so that a lead is never too short: 20001 us becomes 21 ms.
    const auto millis = [](qint64 us) { return (us + 999) / 1000; };
    QMutexLocker lock(&devicesMutex);
    // With no card open, the configured latency stands in: 50 + 10 = 60 ms by default.
    qint64 lead = devices.empty() ? latencyMs + PullMarginMs : 0;
    for (const auto& [name, device] : devices) {
        const SoundCard::StreamStatus status = device->status();
        // A rewrite margin of 4200 us gives 5 + 3 = 8 ms. Without rewriting, a latency of 50 ms, a
        // queue of 80 ms and a measured 62500 us give 80 + 10 = 90 ms. A margin of 0 means the
        // card cannot rewrite, so it takes the second way even for leadMs.
        const qint64 card = rewriting && status.rewriteMarginUs > 0
            ? millis(status.rewriteMarginUs) + RewriteWakeMs
            : millis(std::max({ qint64(latencyMs) * 1000, qint64(status.queueMs) * 1000, status.latencyUs })) + PullMarginMs;
        // The slowest card decides for all of them.
        lead = std::max(lead, card);
    }
    return lead;
}

bool SoundCardOutputs::starting(const QStringList& names) const
{
    QMutexLocker lock(&devicesMutex);
    // A name without an open card does not count as starting.
    return std::any_of(names.begin(), names.end(), [this](const QString& name) {
        const auto found = devices.find(name);
        return found != devices.end() && found->second->status().startPending;
    });
}

QJsonArray SoundCardOutputs::statistics() const
{
    QMutexLocker lock(&devicesMutex);
    // The count belongs to the one held store, so each card's record repeats the same number; it
    // must not be summed over the cards.
    const double heldDropped = double(held->dropped.load());
    QJsonArray result;
    for (const auto& [name, device] : devices) {
        QJsonObject record = device->statistics();
        record.insert(QStringLiteral("heldDroppedBuffers"), heldDropped);
        result.append(record);
    }
    return result;
}

QString SoundCardOutputs::failure() const
{
    QMutexLocker lock(&devicesMutex);
    for (const auto& [name, device] : devices) {
        const SoundCard::StreamStatus status = device->status();
        // A failing card without a text is passed over, so that a later one can still give a
        // reason.
        if (failing(status.state) && !status.error.isEmpty())
            return status.error;
    }
    return QString();
}

QJsonObject SoundCardOutputs::state() const
{
    QMutexLocker lock(&devicesMutex);
    QString state = QStringLiteral("none");
    QString error;
    // Starts below the lowest severity, so that even a closed card (0) replaces "none".
    int worst = -1;
    for (const auto& [name, device] : devices) {
        const SoundCard::StreamStatus status = device->status();
        if (severity(status.state) > worst) {
            worst = severity(status.state);
            state = SoundCard::stateName(status.state);
        }
        if (failing(status.state) && error.isEmpty())
            error = status.error;
    }
    return QJsonObject { { QStringLiteral("state"), state }, { QStringLiteral("error"), error } };
}
