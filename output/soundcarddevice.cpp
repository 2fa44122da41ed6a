#include "output/soundcarddevice.h"

#include "engine/cueplayback.h"
#include "output/audiorouting.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A buffer of several channels as one channel: the mean of its channels.
QAudioBuffer foldToMono(const QAudioBuffer& buffer)
{
    QAudioFormat format = buffer.format();
    const int channels = format.channelCount();
    const qsizetype frames = buffer.frameCount();
    QByteArray bytes(frames * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(bytes.data());
    const float* in = buffer.constData<float>();
    for (qsizetype frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (int channel = 0; channel < channels; ++channel)
            sum += in[frame * channels + channel];
        out[frame] = sum / float(channels);
    }
    format.setChannelConfig(QAudioFormat::ChannelConfigMono);
    return QAudioBuffer(bytes, format, buffer.startTime());
}

// The runtime frame from which a source record's window lets nothing of it sound: its run's end
// or its out point, as the mixer reads them.
qint64 windowEnd(const QJsonObject& record)
{
    qint64 end = std::numeric_limits<qint64>::max();
    if (record.contains(QStringLiteral("runtimeEndMs")))
        end = record.value(QStringLiteral("runtimeEndMs")).toInteger() * RuntimeClockFollower::FramesPerMs;
    const QJsonObject settings = record.value(QStringLiteral("settings")).toObject();
    if (settings.contains(QStringLiteral("outMs"))) {
        const qint64 outMs = record.value(QStringLiteral("offsetMs")).toInteger() + settings.value(QStringLiteral("outMs")).toInteger();
        end = std::min(end, outMs * RuntimeClockFollower::FramesPerMs);
    }
    return end;
}

bool foldable(const QAudioBuffer& buffer)
{
    return buffer.isValid() && buffer.format().sampleFormat() == QAudioFormat::Float
        && buffer.format().channelCount() > 1;
}

// The buffer as a source of that mode takes it.
QAudioBuffer forMode(const QAudioBuffer& buffer, bool mono)
{
    return mono && foldable(buffer) ? foldToMono(buffer) : buffer;
}

// Whether `sourceId` ("<passId>:<source>") is a source of pass `passId`, or of one of `passIds`.
bool ofPass(const QString& sourceId, const QString& passId)
{
    return sourceId.size() > passId.size() && sourceId.startsWith(passId) && sourceId.at(passId.size()) == QLatin1Char(':');
}

bool ofAny(const QString& sourceId, const QStringList& passIds)
{
    return std::any_of(passIds.begin(), passIds.end(), [&](const QString& passId) { return ofPass(sourceId, passId); });
}

// Room for the card's thread to hear of a pause or a resume before the frames it must write anew
// reach its rewrite margin: a thread woken late on a loaded machine.
constexpr qint64 PauseRoomMs = 10;

// How far past the frozen clock a card's sound goes on at a pause: what it can no longer take
// back (its rewrite margin, or all it keeps queued while it cannot rewrite), and the room above.
qint64 pauseTailFrames(const SoundCard::StreamStatus& status)
{
    const qint64 reachUs = status.rewriteMarginUs > 0 ? status.rewriteMarginUs : std::max<qint64>(status.latencyUs, 0);
    const qint64 perMs = RuntimeClockFollower::FramesPerMs;
    return (reachUs * perMs + 999) / 1000 + PauseRoomMs * perMs;
}

} // namespace

SoundCardDevice::SoundCardDevice(SoundCard::System& system, const QString& device, int latencyMs)
    : device(device)
{
    SoundCard::StreamOptions options;
    options.latencyMs = latencyMs;
    options.sinkName = SoundCard::sinkNameOfDevice(device);
    options.name = QStringLiteral("Trevask Lumorin");
    options.rate = 0;
    options.render = [this](float* out, int frames, int channels, int rate, qint64 frame, qint64 playNs) {
        render(out, frames, channels, rate, frame, playNs);
    };
    stream = system.open(options);
}

SoundCardDevice::~SoundCardDevice()
{
    stream->close();
}

SoundCardDevice::Plan SoundCardDevice::plan(const QJsonArray& records)
{
    Plan result;
    // Nearly every source of a show shares its channel map with the one before it.
    QJsonArray lastMap;
    QString key;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const QString id = record.value(QStringLiteral("id")).toString();
        const QJsonArray map = AudioRouting::mapping(record);
        if (key.isNull() || map != lastMap) {
            key = QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
            lastMap = map;
        }
        auto found = result.groups.find(key);
        if (found == result.groups.end()) {
            found = result.groups.emplace(key, Plan::Entry()).first;
            found->second.targets = AudioRouting::targets(map);
            found->second.channels = int(map.size());
        }
        found->second.records.append(record);
        result.sourceKeys.insert(id, key);
        result.monoSources.insert(id, record.value(QStringLiteral("audioMode")).toString() == QStringLiteral("Mono"));
    }
    return result;
}

SoundCardDevice::Group& SoundCardDevice::groupFor(const QString& key, const Plan::Entry& entry)
{
    auto found = groups.find(key);
    if (found == groups.end()) {
        found = groups.emplace(key, Group()).first;
        found->second.targets = entry.targets;
        found->second.mixer.channels = entry.channels;
    }
    return found->second;
}

void SoundCardDevice::setSources(const QJsonArray& records, double level, bool mute)
{
    Plan next = plan(records);
    // Groups whose records changed, with their new records; a group no longer named gets none.
    std::map<QString, QJsonArray> changed;
    for (const auto& [key, list] : appliedRecords) {
        if (!next.groups.count(key))
            changed.emplace(key, QJsonArray());
    }
    for (const auto& [key, entry] : next.groups) {
        const auto applied = appliedRecords.find(key);
        if (applied == appliedRecords.end() || applied->second != entry.records)
            changed.emplace(key, entry.records);
    }
    for (const auto& [key, list] : changed) {
        if (list.isEmpty())
            appliedRecords.erase(key);
        else
            appliedRecords[key] = list;
    }

    // Read before our mutex, which the stream's render takes.
    const qint64 latencyUs = stream->status().latencyUs;
    bool leftOrMoved = false;
    {
        std::lock_guard lock(mutex);
        masterDb = level;
        muted = mute;
        for (const auto& [key, entry] : next.groups)
            groupFor(key, entry);
        for (auto it = sourceGroups.cbegin(); it != sourceGroups.cend() && !leftOrMoved; ++it) {
            const auto stays = next.sourceKeys.constFind(it.key());
            if (stays == next.sourceKeys.cend())
                leftOrMoved = soundsInQueue(it.key(), *it.value(), latencyUs);
            else
                leftOrMoved = &groups.at(*stays) != it.value();
        }
        queuedEnds.removeIf([&next](const auto& entry) { return !next.sourceKeys.contains(entry.key()); });
        if (!heads.empty())
            heads.named(QSet<QString>(next.sourceKeys.keyBegin(), next.sourceKeys.keyEnd()));
        sourceGroups.clear();
        for (auto it = next.sourceKeys.cbegin(); it != next.sourceKeys.cend(); ++it)
            sourceGroups.insert(it.key(), &groups.at(it.value()));
        monoSources.swap(next.monoSources);
        for (const auto& [key, list] : changed) {
            Group& group = groups.at(key);
            group.records = list;
            group.mixer.setSources(heads.forMixer(list));
        }
        for (auto& [key, group] : groups) {
            group.mixer.masterDb = masterDb;
            group.mixer.muted = muted;
        }
    }
    // A source that leaves (stopped, or sought elsewhere under a new name) takes its queued audio
    // along, and one moved to other channels takes it off the old ones: the stream writes again
    // all it still can. Asked without our mutex, which the stream's render takes.
    if (leftOrMoved)
        stream->rewrite(0);
}

// Whether a source may sound in what the card has queued but not yet played: from the frame
// the stream's latency before the end of what it wrote. One that played out (a loop pass past
// its end) leaves nothing there to take back: writing the queue again for it would only make
// the sound server rewind the device, which on a busy machine can run it dry.
bool SoundCardDevice::soundsInQueue(const QString& sourceId, const Group& group, qint64 latencyUs) const
{
    qint64 playing = 0;
    if (!follower.positionOf(follower.writtenFrames(), playing))
        return true;
    playing -= std::max<qint64>(0, latencyUs) * RuntimeClockFollower::FramesPerMs / 1000;
    const auto end = queuedEnds.constFind(sourceId);
    if (end == queuedEnds.constEnd() || *end <= playing)
        return false;
    for (const QJsonValue& value : group.records) {
        const QJsonObject record = value.toObject();
        if (record.value(QStringLiteral("id")).toString() == sourceId)
            return windowEnd(record) > playing;
    }
    return false;
}

bool SoundCardDevice::setClock(const RuntimeClockView& clock)
{
    // Read before our mutex is taken: the stream's state has a lock of its own.
    const qint64 tail = pauseTailFrames(stream->status());
    bool pausing = false;
    bool resuming = false;
    bool newEpoch = false;
    {
        std::lock_guard lock(mutex);
        pausing = clockRunning && !clock.running;
        resuming = !clockRunning && clock.running && pauseSplice.pausing();
        newEpoch = follower.set(clock);
        if (newEpoch) {
            pauseSplice.clear();
            heads.clear();
            queuedEnds.clear();
            for (auto& [key, group] : groups) {
                group.mixer.clear();
                group.mixer.setSources(group.records);
            }
        }
        // The card's sound runs on to its stop frame on the clock it was playing on.
        if (pausing && !newEpoch)
            pauseSplice.pause(clockOriginNs, clock.frozenMs * RuntimeClockFollower::FramesPerMs + tail);
        clockRunning = clock.running;
        clockOriginNs = clock.originNs;
    }
    // A pause silences the audio queued ahead of the device past its stop frame, rather than
    // letting it sound on for a queue's length; a resume writes the queued silence again, so
    // that the sound comes back at the stop frame. Asked without our mutex, as above.
    if (pausing || resuming)
        stream->rewrite(0);
    return newEpoch;
}

void SoundCardDevice::submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    bool mono = false;
    {
        std::lock_guard lock(mutex);
        if (!sourceGroups.contains(sourceId))
            return;
        mono = monoSources.value(sourceId);
    }
    // Folded without the lock, which the render waits for; the source is looked up again, since
    // its records may have changed meanwhile.
    const QAudioBuffer audio = forMode(buffer, mono);
    qint64 frame = 0;
    bool written = false;
    {
        std::lock_guard lock(mutex);
        Group* group = sourceGroups.value(sourceId);
        if (!group)
            return;
        const bool monoNow = monoSources.value(sourceId);
        const QAudioBuffer taken = monoNow == mono ? audio : forMode(buffer, monoNow);
        // A head the card places itself takes its audio along when it is placed.
        if (heads.holds(sourceId)) {
            heads.hold(sourceId, taken, startMs);
            return;
        }
        const qint64 movedMs = startMs + heads.shiftMsOf(sourceId);
        if (!pushAudio(*group, sourceId, taken, movedMs))
            return;
        written = writtenFrameTaking(movedMs * RuntimeClockFollower::FramesPerMs + std::llround(double(buffer.startTime()) * 0.048), frame);
    }
    // Asked without our mutex, which the stream's render takes.
    if (written)
        stream->rewrite(frame);
}

// Under `mutex`: the buffer into its source's mixer, and where the source's queued audio ends.
bool SoundCardDevice::pushAudio(Group& group, const QString& sourceId, const QAudioBuffer& audio, qint64 startMs)
{
    if (!group.mixer.push(sourceId, audio, startMs))
        return false;
    // The runtime frame of the buffer's first frame, as the mixer places it.
    const qint64 position = startMs * RuntimeClockFollower::FramesPerMs + std::llround(double(audio.startTime()) * 0.048);
    qint64& queuedEnd = queuedEnds[sourceId];
    queuedEnd = std::max(queuedEnd, position + audio.frameCount());
    return true;
}

bool SoundCardDevice::floatHead(const QString& passId, qint64 provisionalMs, qint64 floorMs)
{
    // Read before our mutex, which the stream's render takes.
    if (stream->status().rewriteMarginUs <= 0)
        return false;
    std::lock_guard lock(mutex);
    heads.add(passId, provisionalMs, floorMs);
    return true;
}

void SoundCardDevice::askFloatingHeads()
{
    bool waiting = false;
    {
        std::lock_guard lock(mutex);
        waiting = heads.waiting();
    }
    // Asked without our mutex, which the stream's render takes.
    if (waiting)
        stream->rewriteForHead();
}

// The runtime moves the pass's anchor as the head moved. A head settled where it was, without the
// card's own rewrite, has its audio written as any other sound that starts inside the queue.
std::optional<qint64> SoundCardDevice::settleHead(const QString& passId, bool force)
{
    std::optional<qint64> shiftMs;
    qint64 frame = 0;
    bool written = false;
    {
        std::lock_guard lock(mutex);
        std::vector<FloatingHeads::Held> audio;
        shiftMs = heads.settle(passId, force, audio);
        if (!shiftMs)
            return shiftMs;
        // The records held stand as the runtime gives them from now on, so that the mixers
        // keep the head where it was placed until the new ones come.
        for (auto& [key, group] : groups) {
            if (*shiftMs != 0 && heads.concerns(group.records))
                group.records = FloatingHeads::movedRecords(group.records, passId, *shiftMs);
        }
        applyHeadRecords();
        pushHeld(audio);
        qint64 head = 0;
        if (!audio.empty() && heads.headFrameOf(audio.front().sourceId, head))
            written = writtenFrameTaking(head, frame);
    }
    if (written)
        stream->rewrite(frame);
    return shiftMs;
}

// Under `mutex`, on the stream's thread, in a rewrite whose first frame lies at runtime frame
// `position`: the heads that wait sound from there (or their floor).
void SoundCardDevice::placeHeads(qint64 position)
{
    const std::vector<FloatingHeads::Held> audio = heads.place(position);
    applyHeadRecords();
    pushHeld(audio);
}

// Under `mutex`: the mixers of groups with a floating head take its records as they stand now.
void SoundCardDevice::applyHeadRecords()
{
    for (auto& [key, group] : groups) {
        if (heads.concerns(group.records))
            group.mixer.setSources(heads.forMixer(group.records));
    }
}

void SoundCardDevice::pushHeld(const std::vector<FloatingHeads::Held>& audio)
{
    for (const FloatingHeads::Held& held : audio) {
        if (Group* group = sourceGroups.value(held.sourceId))
            pushAudio(*group, held.sourceId, held.buffer, held.startMs);
    }
}

void SoundCardDevice::splice(const QStringList& ending, const QString& taking, qint64 atMs)
{
    const qint64 position = atMs * RuntimeClockFollower::FramesPerMs;
    qint64 frame = 0;
    bool written = false;
    {
        std::lock_guard lock(mutex);
        for (auto& [key, group] : groups) {
            for (const QJsonValue& record : std::as_const(group.records)) {
                const QString id = record.toObject().value(QStringLiteral("id")).toString();
                if (ofPass(id, taking))
                    group.mixer.spliceIn(id, position);
                else if (ofAny(id, ending))
                    group.mixer.spliceOut(id, spliceOutFrame(id, position));
            }
        }
        qint64 from = position;
        for (const QString& passId : ending) {
            qint64 head = 0;
            if (heads.headFrameOf(passId + QLatin1Char(':'), head))
                from = std::min(from, head);
        }
        written = writtenFrameTaking(from, frame);
    }
    // The ending sources' queued audio past the splice was written at full level. Asked without
    // our mutex, which the stream's render takes.
    if (written)
        stream->rewrite(frame);
}

// Under `mutex`: where a source that a seek ends at runtime frame `position` has faded out. A head
// the card placed at or after the start of that fade is cut at its first frame: it must not come
// in part way down the fade. One that still waits for its place keeps the place it was given.
qint64 SoundCardDevice::spliceOutFrame(const QString& sourceId, qint64 position)
{
    if (heads.holds(sourceId)) {
        const std::vector<FloatingHeads::Held> audio = heads.placeAsGiven(sourceId);
        applyHeadRecords();
        pushHeld(audio);
    }
    qint64 head = 0;
    if (heads.headFrameOf(sourceId, head) && head >= position)
        return head;
    return position + EmbeddedAudioMixer::SpliceFrames;
}

qint64 SoundCardDevice::queuedEnd(const QStringList& passIds) const
{
    qint64 latest = -1;
    std::lock_guard lock(mutex);
    for (const auto& [key, group] : groups) {
        for (const QJsonValue& record : std::as_const(group.records)) {
            const QString id = record.toObject().value(QStringLiteral("id")).toString();
            qint64 end = 0;
            if (ofAny(id, passIds) && group.mixer.queuedEnd(id, end))
                latest = std::max(latest, end);
        }
    }
    return latest;
}

// The first stream frame that runtime frame `position` or anything after it goes into, where the
// stream has written that frame already: a rewrite from there takes it in.
bool SoundCardDevice::writtenFrameTaking(qint64 position, qint64& frame) const
{
    qint64 origin = 0;
    if (!follower.originFrame(origin))
        return false;
    frame = resampler.firstFrameTaking(origin, position, follower.slew());
    return frame < follower.writtenFrames();
}

// A rewrite from `frame` on replaces what the frames it renders again lacked.
void SoundCardDevice::forgetMissingFrom(qint64 frame)
{
    for (Stretch& stretch : recentMissing)
        stretch.second = std::min(stretch.second, std::max(stretch.first, frame));
    while (!recentMissing.empty() && recentMissing.back().first >= recentMissing.back().second)
        recentMissing.pop_back();
}

// The stretches the mixers noted in the part just rendered, on the stream's frames [frame,
// frame + frames). `origin` is the runtime frame that stream frame 0 lies at on the part's side of
// the splice. The mix reaches a little to either side of the card's frames where the card runs at
// another rate: only what lies at these frames counts.
void SoundCardDevice::noteMissing(qint64 origin, qint64 frame, int frames)
{
    const qint64 end = frame + frames;
    for (const auto& [first, last] : renderMissing) {
        const qint64 from = std::max(frame, resampler.frameAt(origin, first, follower.slew()));
        const qint64 to = std::min(end, resampler.frameAt(origin, last, follower.slew()));
        if (from < to)
            recentMissing.emplace_back(from, to);
    }
    renderMissing.clear();
}

// Keeps the stretches of the last RecentFrames before stream frame `end`, at most RecentStretches.
void SoundCardDevice::forgetOldMissing(qint64 end)
{
    while (!recentMissing.empty()
           && (recentMissing.size() > RecentStretches || recentMissing.front().second < end - RecentFrames)) {
        olderMissing += quint64(recentMissing.front().second - recentMissing.front().first);
        recentMissing.pop_front();
    }
}

// Adds the mix of one part of the 48 kHz span into `wide`, at the part's gain.
void SoundCardDevice::renderPart(const PauseSplice::Part& part, int channels)
{
    float* const at = wide.data() + qsizetype(part.offset) * channels;
    for (auto& [key, group] : groups) {
        if (group.records.isEmpty())
            continue;
        group.mixer.missingStretches = &renderMissing;
        group.mixer.renderInto(part.position, part.count, true, mixed);
        group.mixer.missingStretches = nullptr;
        if (part.side != PauseSplice::Part::Side::Plain) {
            const int width = group.mixer.channels;
            for (int frame = 0; frame < part.count; ++frame) {
                const float gain = float(pauseSplice.gainAt(part.side, part.position + frame));
                for (int channel = 0; channel < width; ++channel)
                    mixed[qsizetype(frame) * width + channel] *= gain;
            }
        }
        AudioRouting::addRouted(mixed.constData(), part.count, group.targets, at, channels);
    }
}

// The 48 kHz mix that the card's frames [frame, frame + frames) are made from, spliced at a
// pause, into `wide`; false when none of it sounds. The splice is cut on the stream's frames
// counted at 48 kHz from its frame 0, so that it lies on the same runtime frames at any card
// rate, and on the same card samples however the card's blocks fall.
bool SoundCardDevice::mix(const RuntimeClockFollower::Block& block, qint64 frame, int frames, int channels)
{
    const CardResampler::Span span = resampler.input(0, frame, frames, follower.slew());
    const qint64 beforePause = pauseSplice.pausing() ? follower.originOn(pauseSplice.pausedOriginNs()) + span.first : 0;
    const PauseSplice::Parts parts = pauseSplice.parts(block.playing, block.origin + span.first, beforePause, span.frames());
    if (parts.size == 0)
        return false;
    wide.assign(size_t(span.frames()) * size_t(channels), 0.0f);
    for (const PauseSplice::Part& part : parts) {
        renderPart(part, channels);
        noteMissing(part.position - (span.first + part.offset), frame, frames);
    }
    return true;
}

void SoundCardDevice::render(float* out, int frames, int channels, int rate, qint64 frame, qint64 playNs)
{
    const qsizetype count = qsizetype(frames) * channels;
    std::fill(out, out + count, 0.0f);
    std::lock_guard lock(mutex);
    // A stream opened anew on a card at another rate: rare, so the few kilobytes of the
    // converter's taps are made here.
    if (rate != follower.rate()) {
        follower.setRate(rate);
        resampler = CardResampler(rate);
    }
    const bool rewriting = frame < follower.writtenFrames();
    const RuntimeClockFollower::Block block = follower.next(frame, playNs, frames);
    // A rewrite's first frame is the earliest the card can still change: a head that waits
    // for the card to place it sounds from there.
    if (rewriting && block.playing && heads.waiting())
        placeHeads(block.position);
    forgetMissingFrom(frame);
    bool audible = false;
    if (frames > 0 && mix(block, frame, frames, channels)) {
        resampler.convert(wide.data(), channels, 0, frame, frames, follower.slew(), out);
        for (qsizetype i = 0; i < count; ++i) {
            out[i] = std::clamp(out[i], -1.0f, 1.0f);
            audible = audible || out[i] != 0.0f;
        }
    }
    follower.heard(audible);
    forgetOldMissing(frame + frames);
}

QJsonObject SoundCardDevice::statistics() const
{
    const SoundCard::StreamStatus status = stream->status();
    quint64 missing = 0;
    quint64 dropped = 0;
    quint64 resyncs = 0;
    {
        std::lock_guard lock(mutex);
        missing = olderMissing;
        for (const auto& [first, end] : recentMissing)
            missing += quint64(end - first);
        for (const auto& [key, group] : groups)
            dropped += group.mixer.droppedBuffers;
        resyncs = follower.resyncs();
    }
    return QJsonObject{
        { QStringLiteral("device"), device },
        { QStringLiteral("state"), SoundCard::stateName(status.state) },
        { QStringLiteral("error"), status.error },
        { QStringLiteral("latencyMs"), double(status.latencyUs) / 1000.0 },
        { QStringLiteral("renderedFrames"), double(status.renderedFrames) },
        { QStringLiteral("missingSamples"), double(missing) },
        { QStringLiteral("droppedBuffers"), double(dropped) },
        { QStringLiteral("underruns"), double(status.underruns) },
        { QStringLiteral("queueMs"), status.queueMs },
        { QStringLiteral("channels"), status.channels },
        { QStringLiteral("resyncs"), double(resyncs) },
        { QStringLiteral("rewriteMarginMs"), double(status.rewriteMarginUs) / 1000.0 },
        { QStringLiteral("rewrites"), double(status.rewrites) },
        { QStringLiteral("failedRewrites"), double(status.failedRewrites) },
        { QStringLiteral("lateRewriteFrames"), double(status.lateRewriteFrames) },
    };
}
