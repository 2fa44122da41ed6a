/*
 * Runs a fixed sequence of checks on waveform analysis and on linked playback and stops at the
 * first one that returns a non-zero code. The first step writes a WAV and an AVI file into a
 * temporary folder; most later steps probe, decode or play these files, so it has to stay first.
 * Decoding and playback advance through the event loop, so a step waits in a local loop until a
 * condition holds or a time limit passes, then judges the outcome itself. The playback steps link
 * both files into one cue, edit its track records as JSON and compare the result with the
 * transport's lanes.
 */
#include "selfcheck/waveform_test.h"

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "media/waveformstore.h"
#include "selfcheck/rifffixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Upper limits, not fixed delays: a wait ends once its condition holds, so larger values only slow
// down a failing run.
constexpr int ProbeWaitMs = 10000;
constexpr int WaveformWaitMs = 15000;
constexpr int PlaybackWaitMs = 8000;
// Needed for conditions that change without a signal of their own, such as the playback position.
constexpr int PollMs = 15;

// Runs events until `done` holds or the time is up; `done` is tested every poll and whenever
// `source` (when given) emits `signal`.
template<typename Sender, typename Signal>
bool waitFor(const std::function<bool()>& done, int timeoutMs, Sender* source, Signal signal)
{
    // Tested before the loop starts, since a signal emitted earlier would not come again.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    deadline.setSingleShot(true);
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    // The loop is the context object of these connections, so they end with it and `check` is not
    // called after its captured references are gone.
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (source)
        QObject::connect(source, signal, &loop, check);
    poll.start(PollMs);
    deadline.start(timeoutMs);
    loop.exec();
    // The loop also ends on the deadline, so the condition itself decides the result, not the way
    // the loop was left.
    return done();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    // The null sender skips the signal connection and leaves polling alone; QTimer merely gives
    // the template a type to work with.
    return waitFor(done, timeoutMs, static_cast<QTimer*>(nullptr), &QTimer::timeout);
}

// Unlike waitFor(), this has no condition: it always spends the given time.
void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // A short write counts as failure, so no step works on a truncated fixture.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Edits one track of cue 0 in place, as the editors do.
void editTrack(Engine& engine, int index, const QJsonObject& changes)
{
    // JSON values are copies, so each level is taken out, changed and put back: track into tracks,
    // tracks into cue, cue into the engine. Without any one of these writes the edit would be
    // lost. A running transport is not told; that is what applyTrackEdits() is for.
    QJsonObject cue = engine.cues.at(0).toObject();
    QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    QJsonObject track = tracks.at(index).toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        track.insert(it.key(), it.value());
    tracks.replace(index, track);
    cue.insert(QStringLiteral("mediaTracks"), tracks);
    engine.cues.replace(0, cue);
}

// Index of the track of cue 0 that plays `kind` from the file, or -1.
int trackIndex(const Engine& engine, const QString& path, const char* kind)
{
    const QJsonArray tracks = engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray();
    for (int index = 0; index < tracks.size(); ++index) {
        const QJsonObject track = tracks.at(index).toObject();
        // The path alone is ambiguous: the movie gives a picture track and a sound track with the
        // same file, and only `kind` tells them apart.
        if (engine.mediaPath(track) == QFileInfo(path).absoluteFilePath() && track.value(QStringLiteral("kind")).toString() == QLatin1String(kind))
            return index;
    }
    return -1;
}

// Calls the transport's change callback by hand after editTrack(). With no transport, or no
// callback set, it does nothing.
void applyTrackEdits(Engine& engine)
{
    if (engine.transport() && engine.transport()->onChanged)
        engine.transport()->onChanged();
}

// Carries the folder and the fixture paths from step to step. The folder is removed together with
// this object, so files and caches written by one step are still there for the next.
class WaveformCheck
{
public:
    int run();

private:
    int writeFixtures();
    int probeDuration();
    int analyse();
    int checkWaveform(const QString& path, WaveformStore& store);
    int interruptedStore();
    int recovery();
    int memoryBound();
    int linkedPlayback();
    int playbackAlignment(Engine& engine);
    int pauseSeekAndLevels(Engine& engine);
    int hiddenPicture();

    QString file(const QString& name) const { return QDir(folder.path()).filePath(name); }

    QTemporaryDir folder;
    // Both paths are empty until writeFixtures() has run.
    QString wav;
    QString avi;
};

int WaveformCheck::run()
{
    if (!folder.isValid())
        return 30;
    // A new step takes no arguments, returns 0 or a failure code, and runs only if it is listed
    // here.
    for (auto step : { &WaveformCheck::writeFixtures, &WaveformCheck::probeDuration, &WaveformCheck::analyse,
                       &WaveformCheck::interruptedStore, &WaveformCheck::recovery, &WaveformCheck::memoryBound,
                       &WaveformCheck::linkedPlayback, &WaveformCheck::hiddenPicture }) {
        if (const int code = (this->*step)())
            return code;
    }
    qInfo("Waveform tests passed: stereo PCM, embedded video audio, channel peaks, duration and disk cache");
    return 0;
}

int WaveformCheck::writeFixtures()
{
    wav = file(QStringLiteral("stereo.wav"));
    avi = file(QStringLiteral("embedded-audio.avi"));
    if (!writeFile(wav, RiffFixtures::stereoWav()))
        return 31;
    if (!writeFile(avi, RiffFixtures::embeddedAudioAvi()))
        return 32;
    return 0;
}

// Adding media probes its length without loading or playing the cue.
int WaveformCheck::probeDuration()
{
    Engine engine;
    engine.addMedia({ avi });
    // A missing duration reads as 0, so it counts as not yet probed.
    const auto probed = [&engine] {
        return !engine.cues.isEmpty() && engine.cues.at(0).toObject().value(QStringLiteral("durationMs")).toDouble() > 0;
    };
    waitFor(probed, ProbeWaitMs, &engine, &Engine::changed);
    // The duration must have arrived while no cue is active and the player is stopped; that tells
    // a probe from playback.
    if (!probed() || engine.activeIndex != -1 || engine.player.playbackState() != QMediaPlayer::StoppedState)
        return 37;
    return 0;
}

int WaveformCheck::analyse()
{
    WaveformStore store(nullptr, file(QStringLiteral("cache")));
    if (!store.hasAnalysis() || store.decodesInline())
        return 38;
    // One store serves both files, so the second request goes to a store that has already
    // completed one.
    for (const QString& path : { wav, avi }) {
        if (const int code = checkWaveform(path, store))
            return code;
    }
    return 0;
}

// Decodes the file, compares the result with the known content of the fixture, then asks a second
// store for the same file to show that the result was kept on disk.
int WaveformCheck::checkWaveform(const QString& path, WaveformStore& store)
{
    // The returned object is shared with the store, which fills it in later. `ready` also becomes
    // true when decoding fails, so the error text has to be tested separately.
    const QSharedPointer<Waveform> waveform = store.request(path);
    waitFor([&] { return waveform->ready; }, WaveformWaitMs, &store, &WaveformStore::updated);
    if (!waveform->ready || !waveform->error.isEmpty()) {
        qCritical().noquote() << "Waveform decode failed:" << QFileInfo(path).fileName() << waveform->error;
        return 33;
    }
    // The length must be one second within 10 ms: 995000 µs is 5000 off and passes, 985000 µs is
    // 15000 off and fails.
    if (waveform->channels != 2 || std::abs(waveform->durationUs - 1000000) > 10000 || waveform->peaks.size() < 90)
        return 34;
    float left = 0.0f;
    float right = 0.0f;
    for (const WavePeak& peak : std::as_const(waveform->peaks)) {
        left = std::max(left, peak.maximum[0]);
        right = std::max(right, peak.maximum[1]);
    }
    // The channels are meant to differ, so swapping or mixing them fails: an average of 0.8 and
    // 0.3 would put 0.55 in both, too low for the left and too high for the right. The near-silent
    // first peak ties the sound to its place in time. first() relies on the size test above.
    if (left < 0.7f || right < 0.25f || right > 0.35f || waveform->peaks.first().maximum[0] > 0.001f)
        return 35;
    // A new store shares no memory with the first, only the folder. No events run between the
    // request and the test, so `ready` can only come from the cached file.
    WaveformStore second(nullptr, file(QStringLiteral("cache")));
    const QSharedPointer<Waveform> cached = second.request(path);
    if (!cached->ready || cached->peaks.size() != waveform->peaks.size() || cached->channels != 2)
        return 36;
    return 0;
}

// Destroying a store while it decodes returns normally.
int WaveformCheck::interruptedStore()
{
    // A folder of its own keeps the result cached by analyse() from answering the request. The
    // unique_ptr lets the step choose the moment of destruction.
    auto store = std::make_unique<WaveformStore>(nullptr, file(QStringLiteral("interrupted")));
    store->request(avi);
    runEventsFor(1);
    // There is no result to compare: the step passes by getting beyond this line without a crash
    // or a hang.
    store.reset();
    return 0;
}

// A file that cannot be decoded fails alone; the next file in the queue still gets its turn.
int WaveformCheck::recovery()
{
    const QString broken = file(QStringLiteral("broken.wav"));
    // Plain text under a .wav name: the file exists and can be read, so the failure has to come
    // from its content.
    if (!writeFile(broken, QByteArrayLiteral("invalid media fixture")))
        return 80;
    // With a fresh cache folder the good file has to be decoded again, behind the broken one.
    WaveformStore store(nullptr, file(QStringLiteral("recovery-cache")));
    const QSharedPointer<Waveform> failed = store.request(broken);
    const QSharedPointer<Waveform> good = store.request(wav);
    waitFor([&] { return failed->ready && good->ready; }, ProbeWaitMs, &store, &WaveformStore::updated);
    // The broken file must end up ready with an error. If it never became ready, whoever waits for
    // it would sit out the whole time limit.
    if (!failed->ready || failed->error.isEmpty() || !good->ready || !good->error.isEmpty() || good->channels != 2)
        return 81;
    return 0;
}

// The memory cache stays bounded, and trimming never changes a waveform someone still holds.
int WaveformCheck::memoryBound()
{
    WaveformStore store(nullptr, file(QStringLiteral("batch-cache")), true);
    QList<QSharedPointer<Waveform>> held;
    for (int index = 0; index < 16; ++index) {
        auto waveform = QSharedPointer<Waveform>::create();
        // Fifteen entries are finished; the last, index 15, is not and becomes the current one
        // below.
        waveform->ready = index < 15;
        waveform->peaks.resize(2);
        store.insertForCheck(QString::number(index), waveform);
        held << waveform;
    }
    store.setCurrentForCheck(QStringLiteral("15"), held.last());
    store.finish(QStringLiteral("fixture"));
    // The bound is measured after finish(), not after each insertion. `held` shares ownership of
    // the entries, so a trim that emptied the object instead of dropping the cache's pointer would
    // show here as 0 peaks.
    if (store.memoryCacheCount() > WaveformStore::MemoryCacheSize || held.first()->peaks.size() != 2)
        return 78;
    // The same bound through the ordinary request path, with sixteen files that were never
    // written.
    for (int index = 0; index < 16; ++index)
        store.request(file(QStringLiteral("missing-%1.wav").arg(index)));
    if (store.memoryCacheCount() > WaveformStore::MemoryCacheSize)
        return 79;
    return 0;
}

int WaveformCheck::linkedPlayback()
{
    // The picture lane primes only into a sink; declared first, it outlives the engine.
    QVideoSink sink;
    Engine engine;
    engine.addMedia({ wav, avi });
    // Two cues are not enough: probing must be over as well, so that linking starts from settled
    // records.
    waitFor([&engine] { return engine.cues.size() == 2 && !engine.probing; }, ProbeWaitMs, &engine, &Engine::changed);
    if (!engine.linkCues({ 0, 1 }))
        return 60;
    // The movie brings a picture and a sound track; both start 200 ms into the cue.
    const QJsonArray tracks = engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray();
    // `tracks` is a copy, so the edits made inside the loop do not disturb the iteration.
    for (int index = 0; index < tracks.size(); ++index) {
        // Matched by path without regard to kind, so the movie's picture and sound get the same
        // offset and stay together.
        if (engine.mediaPath(tracks.at(index).toObject()) == QFileInfo(avi).absoluteFilePath())
            editTrack(engine, index, { { "offsetMs", 200 } });
    }
    engine.player.setVideoSink(&sink);
    if (const int code = playbackAlignment(engine))
        return code;
    return pauseSeekAndLevels(engine);
}

// Starts the linked cue and compares the start times of its two sound lanes. On success the cue is
// left playing, which pauseSeekAndLevels() depends on.
int WaveformCheck::playbackAlignment(Engine& engine)
{
    const int trackCount = int(engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray().size());
    const bool played = engine.command(QStringLiteral("play"), {});
    // One lane per track is required because the lanes are looked up by track index below.
    if (!played || !engine.transport() || engine.transport()->lanes.size() != trackCount) {
        std::fprintf(stderr, "Linked play: %s, %d lanes of %d tracks: %s\n", played ? "started" : "refused",
                     engine.transport() ? int(engine.transport()->lanes.size()) : -1,
                     int(engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray().size()),
                     qPrintable(engine.lastError));
        return 61;
    }
    TrackTransport* transport = engine.transport();
    // The sound of the WAV file, and the movie's sound 200 ms later.
    const int laneIndex[2] = { trackIndex(engine, wav, "audio"), trackIndex(engine, avi, "audio") };
    if (laneIndex[0] < 0 || laneIndex[1] < 0)
        return 61;
    // Index 0 stands for the WAV file and 1 for the movie's sound; laneIndex maps them to real
    // lanes. The onsets serve only the failure messages, while the offset is judged by
    // startedAtMs.
    int buffers[2] = { 0, 0 };
    qint64 onset[2] = { -1, -1 };
    QElapsedTimer since;
    since.start();
    for (int lane = 0; lane < 2; ++lane) {
        ThreadedPlayer* output = transport->lanes.at(laneIndex[lane]).player;
        if (!output->audioBufferFormat().isValid())
            return 77;
        QObject::connect(output, &ThreadedPlayer::audioBufferReceived, output,
                         [&, lane](const QAudioBuffer& buffer) {
                             TrackTransport* now = engine.transport();
                             if (!buffer.isValid() || !now || now->state != QMediaPlayer::PlayingState || laneIndex[lane] >= now->lanes.size()
                                 || now->lanes.at(laneIndex[lane]).player->playbackState() != QMediaPlayer::PlayingState)
                                 return;
                             // The post-increment yields 0 only for the first counted buffer, so
                             // later ones leave the onset alone.
                             if (buffers[lane]++ == 0)
                                 onset[lane] = since.elapsed();
                         });
    }
    // The transport is fetched from the engine at each test, so one that has gone reads as not
    // running.
    const auto running = [&engine] {
        const TrackTransport* now = engine.transport();
        return now && now->state == QMediaPlayer::PlayingState && !now->priming;
    };
    // At 450 ms the movie, offset by 200 ms, should be about 250 ms in, and the one-second WAV
    // file has not ended yet, so both lanes should be playing.
    const bool reached = waitFor([&] { return running() && engine.position() > 450 && buffers[0] > 0 && buffers[1] > 0; }, PlaybackWaitMs);
    if (!reached) {
        std::fprintf(stderr, "Transport %s, state %d, priming %d, position %lld ms\n", engine.transport() ? "present" : "gone",
                     engine.transport() ? int(engine.transport()->state) : -1, engine.transport() ? int(engine.transport()->priming) : -1,
                     qint64(engine.position()));
        std::fprintf(stderr, "Buffers: %d/%d onset %lld/%lld\n", buffers[0], buffers[1], qint64(onset[0]), qint64(onset[1]));
        return 62;
    }
    const TrackTransport::Lane& first = transport->lanes.at(laneIndex[0]);
    const TrackTransport::Lane& second = transport->lanes.at(laneIndex[1]);
    if (first.player->playbackState() != QMediaPlayer::PlayingState || second.player->playbackState() != QMediaPlayer::PlayingState) {
        std::fprintf(stderr, "Linked states %d/%d at %lld ms; player positions %lld/%lld; first buffers %lld/%lld ms\n",
                     int(first.player->playbackState()), int(second.player->playbackState()), qint64(engine.position()),
                     qint64(first.player->position()), qint64(second.player->position()), qint64(onset[0]), qint64(onset[1]));
        return 63;
    }
    // Starts at 12 and 215 ms differ by 203, which is 3 off the wanted 200 and passes; 12 and 270
    // differ by 258, which is 58 off and fails.
    if (std::abs(second.startedAtMs - first.startedAtMs - 200) > 50) {
        std::fprintf(stderr, "Scheduled offset mismatch: first play %lld/%lld ms, timeline %lld ms\n", qint64(first.startedAtMs),
                     qint64(second.startedAtMs), qint64(engine.position()));
        return 64;
    }
    return 0;
}

int WaveformCheck::pauseSeekAndLevels(Engine& engine)
{
    // Pausing comes first so that the position stands still; the level check below is worked out
    // for one fixed position.
    if (!engine.command(QStringLiteral("pause"), {}) || engine.playbackState() != QMediaPlayer::PausedState)
        return 65;
    if (!engine.command(QStringLiteral("seek"), { { "positionMs", 500 } }) || std::abs(engine.position() - 500) > 20)
        return 66;
    const int wavTrack = trackIndex(engine, wav, "audio");
    const int movieTrack = trackIndex(engine, avi, "audio");
    editTrack(engine, wavTrack, { { "muted", true } });
    // The plain gain and the first marker are both -6 dB, yet the check below expects -4.2 dB and
    // not -10.2: the markers replace the plain gain instead of adding to it.
    editTrack(engine, movieTrack, { { "gainDb", -6 },
                           { "gainMarkers", QJsonArray { QJsonObject { { "positionMs", 0 }, { "db", -6 } },
                                                         QJsonObject { { "positionMs", 1000 }, { "db", 0 } } } } });
    applyTrackEdits(engine);
    const TrackTransport* transport = engine.transport();
    // Looks at the live output, not the JSON: the edit must have reached the lane within the
    // callback, as no events run in between.
    if (!transport || !transport->lanes.at(wavTrack).output || !transport->lanes.at(wavTrack).output->muted)
        return 73;
    // 300 ms into a ramp from -6 dB to 0 dB over 1000 ms: -4.2 dB.
    const std::optional<PlayerAudioOutput>& movieSound = transport->lanes.at(movieTrack).output;
    // Cue position 500 ms less the movie's offset of 200 ms gives 300 ms, hence a volume of about
    // 0.617. Ignoring the offset would read the ramp at 500 ms, -3 dB or about 0.708, which lies
    // outside the tolerance of 0.04.
    if (!movieSound || std::abs(movieSound->volume - std::pow(10.0, -4.2 / 20.0)) > 0.04) {
        std::fprintf(stderr, "Movie sound volume %.4f at %lld ms\n", movieSound ? double(movieSound->volume) : -1.0, qint64(engine.position()));
        return 74;
    }
    if (!engine.command(QStringLiteral("resume"), {}))
        return 67;
    engine.command(QStringLiteral("stop"), {});
    // The stop is judged by its effect: no transport left and no active cue.
    if (engine.transport() || engine.activeIndex != -1)
        return 68;
    return 0;
}

// Hiding the picture of a linked cue leaves its sound alone.
int WaveformCheck::hiddenPicture()
{
    QVideoSink sink;
    Engine engine;
    // The movie goes first here so that its picture is track 0, the index hidden below.
    engine.addMedia({ avi, wav });
    waitFor([&engine] { return engine.cues.size() == 2 && !engine.probing; }, ProbeWaitMs, &engine, &Engine::changed);
    if (!engine.linkCues({ 0, 1 }))
        return 69;
    bool framed = false;
    // Once set, the flag stays set, so an empty frame that follows does not undo it.
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&framed](const QVideoFrame& frame) { framed = framed || frame.isValid(); });
    engine.player.setVideoSink(&sink);
    // Three lanes: the movie's picture, the movie's sound and the WAV file.
    if (!engine.command(QStringLiteral("play"), {}) || !engine.transport() || engine.transport()->lanes.size() != 3)
        return 70;
    waitFor([&] { return framed && engine.position() > 200; }, PlaybackWaitMs);
    const TrackTransport* transport = engine.transport();
    if (!framed || !transport || transport->state == QMediaPlayer::StoppedState)
        return 71;
    int playing = 0;
    // Only lanes with an audio output are counted, which leaves the picture out and makes two the
    // full number.
    for (const TrackTransport::Lane& lane : transport->lanes)
        playing += lane.output && lane.player->playbackState() == QMediaPlayer::PlayingState ? 1 : 0;
    if (playing != 2)
        return 72;
    editTrack(engine, 0, { { "hidden", true } });
    applyTrackEdits(engine);
    // Read straight after the callback, so hiding has to act at once. The lanes are then searched
    // for a mute that hiding must not cause.
    if (engine.videoOpacity() != 0.0)
        return 75;
    for (const TrackTransport::Lane& lane : engine.transport()->lanes) {
        if (lane.output && lane.output->muted)
            return 76;
    }
    engine.command(QStringLiteral("stop"), {});
    return 0;
}

} // namespace

int waveformSelfTest()
{
    int code = 0;
    {
        // The inner block destroys the check, and with it the temporary folder, before the result
        // is printed.
        WaveformCheck check;
        code = check.run();
    }
    std::fprintf(stderr, "Waveform result: %d\n", code);
    return code;
}
