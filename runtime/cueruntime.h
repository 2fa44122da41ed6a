#pragma once

#include "output/audioeffects.h"
#include "output/soundcardoutputs.h"
#include "runtime/cueoutputframe.h"
#include "runtime/cuelistindex.h"
#include "runtime/cuelistversion.h"
#include "runtime/picturecatchup.h"
#include "runtime/seektails.h"
#include "runtime/soundcardpasskey.h"

#include <QAudioBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMediaPlayer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Engine;
class FrameMailbox;
class ThreadedPlayer;
class TrackTransport;
struct VideoHead;

// Plays triggered cues as up to 16 concurrent runs on a clock of its own. Every GO turns the
// armed cue into a Run; a run plays its media in passes (Cycle), one per loop iteration, each
// with a child Engine that holds a one-cue project and decodes. The runtime reports only through
// its engine's changed() and framesChanged(); it has no signals of its own.
//
// Everything runs on the GUI thread, except what a pass does on the decoding threads that
// deliver its audio: that touches only the pass's atomics, its mutex-guarded members and the
// engines' audio relays (docs/threads.md).
class CueRuntime : public QObject
{
public:
    struct Run;

    // One pass of a run's media: its own video sink and a child engine with the run's cue,
    // adapted for this pass. Members marked atomic are shared with decoding threads; `mutex`
    // guards the audio members below it.
    class Cycle : public QObject
    {
    public:
        struct Primed
        {
            QString source;
            QAudioBuffer buffer;
            qint64 positionMs = 0;
            QAudioBuffer raw;
            // Exits that have not had the entry yet.
            bool forSenders = false;
            bool forSoundCards = false;
        };

        // Bounds of the primed list: what a prepared or stalled pass may hold back.
        static constexpr int PrimedPerSource = 100;
        static constexpr int PrimedEntries = 800;
        static constexpr qint64 PrimedBytes = 32 * 1024 * 1024;

        // How the pass takes its child's pictures; started over with the pass (`= {}`).
        struct FrameIntake
        {
            // A picture this much before or after where a seek went counts as the new position's.
            static constexpr qint64 SeekEarlyMs = 100;
            static constexpr qint64 SeekLateMs = 1000;
            // A seek whose position brings no picture this long takes whatever comes next.
            static constexpr qint64 SeekWaitMs = 2000;

            // The cue shows a still: it keeps its first frame, so the outputs compose it once.
            bool still = false;
            // The still's picture has been handed to the outputs while the pass was live.
            bool stillShown = false;
            // After a seek of a released pass: the cue-timeline position it went to (-1: none) and
            // when, on the runtime clock. Pictures the child still brings from its old position
            // are dropped until one of the new position comes.
            qint64 seekedToMs = -1;
            qint64 seekedAtMs = 0;

            // Whether a picture at cue-timeline time `frameMs` may be shown; ends the seek's wait
            // when it may.
            bool accepts(qint64 frameMs, qint64 nowMs);
        };

        Cycle();
        ~Cycle() override;

        QVideoSink sink;
        std::unique_ptr<Engine> engine;
        // The sink's frames to the frame handler on the GUI thread: the newest waits, older ones
        // are replaced (counted), at most one call is queued. Made with the frame handler.
        std::unique_ptr<FrameMailbox> frames;
        FrameIntake intake;
        PictureCatchUp pictureCatchUp;
        QString passId;
        QVideoFrame lastFrame;
        std::atomic<qint64> anchorMs { 0 };
        std::atomic_bool audible { false };
        std::atomic_bool anchored { false };
        QElapsedTimer sinceStart;
        qint64 startMs = 0;
        qint64 startAnchorMs = 0;
        std::atomic_bool live { false };
        qint64 lastFrameMs = -1;
        qint64 endMs = 0;
        // Cue-timeline position where the pass's media ended; what the pass reports from its end
        // on, since its child forgets its position once it lets its decoders go.
        qint64 endPositionMs = 0;
        QJsonArray audioSources;
        QMutex mutex;
        QList<Primed> primed;
        std::map<QString, AudioEffects> effects;
        QHash<QString, qint64> deliveredEndUs;
        QHash<QString, qint64> headUs;
        std::atomic_bool audioSeen { false };
        bool hasAudioEffects = false;
        bool embeddedAudio = false;
        // The pass's audio goes to the runtime's sound cards (every pass that may have sound and
        // whose output does not take its audio alone).
        bool soundCard = false;
        // Under `mutex`: the pass's audio has reached the sound cards, so its anchor is fixed.
        bool onSoundCards = false;
        // Under `mutex`: the runtime time from which the pass sounds on the cards, once there.
        qint64 soundsFromMs = 0;
        // Under `mutex`: since when (runtime clock) the pass's audio has come, every buffer in a
        // row, inside the cards' lead; -1 while it comes on time (keepOnSoundCards).
        qint64 lateOnCardsSinceMs = -1;
        bool headReady = false;
        bool primeSeeked = false;
        qint64 createdMs = 0;
        double blend = 1.0;
        double opacity = 1.0;
        double frameRate = 0.0;
        QElapsedTimer startCheckClock;
        qint64 startCheckBaseMs = 0;
        bool startCheckPending = false;
        std::atomic<qint64> catchUpMs { 0 };
        bool preparing = false;
        bool prepare = false;
        bool finished = false;
        bool counted = false;
        bool visualMedia = false;
        // A run's first pass of a film played by its own player: should it have sound, its first
        // audio anchors it as a sound file's does, before it is released (startsOnSound). Set
        // before its child's audio may come.
        bool anchorsOnFirstAudio = false;
        // Whether the pass is sent to an output route of the window, whose preroll (the first
        // picture ready on the output) its start waits for: such a pass starts picture first.
        bool outputPreroll = false;
        int passNumber = 1;
        // Cue-timeline position at which the pass starts once released: the in point, or where
        // a seek that came before the release moved it (-1 until such a seek).
        qint64 startPositionMs = -1;
        // Cue-timeline position a seek that came before a film's pass was released moves it to
        // right after its release (-1 without such a seek).
        qint64 seekOnReleaseMs = -1;
        // A seek moved the head of this prepared pass while it was still on its way to its old
        // one: its child plays on from where it started until it is sent to the new head.
        bool headMoved = false;
        // How far ahead of its sound on the runtime clock an activated pass's child plays: it
        // starts early so that its held audio reaches the sound cards in time.
        qint64 aheadMs = 0;
        // Under `mutex`: how far past its head a prepared pass's child waits, over audio the
        // pass already holds from its head, so that its decoder plays on that much further ahead
        // of its sound (0: at its head).
        qint64 decoderAheadMs = 0;
        // GUI thread: the pass id under which its card places a GO's head itself
        // (SoundCardOutputs::floatHead), until its anchor has moved to where the card put it;
        // empty otherwise. Since when (runtime clock) it waits for that.
        QString floatingHeadId;
        qint64 floatedAtMs = 0;
        // Under `mutex`: per audio source, the media time a seek sent it to, until its audio
        // reaches it; a source not listed waits for nothing.
        QHash<QString, qint64> seekToUs;
        // Under `mutex`: the pass was sought while its sound had been heard on the cards for a
        // while. Its new position sounds as soon as the cards can play it, and its sound under
        // the ids it had before (`splicingIds`) goes on until then and is spliced into it there.
        bool soughtOnCards = false;
        // Under `mutex`: the ids the pass sounded under before its seeks, still on the cards
        // until its new position takes over from them.
        QStringList splicingIds;
        // Under `mutex`: the pass was sought together with its loop partner across their
        // crossfade; whatever it decodes waits in `primed`, however live the pass is, until both
        // passes' audio is in hand and the two are placed on the cards against each other.
        bool placementHeld = false;
        // The pass was brought in by a seek of its loop partner past their crossfade point: its
        // clock is tied to the sought pass's, not to its player's, so its picture is kept on its
        // sound as a clip's first pass's is (picturefollowssound.cpp).
        bool pictureFollowsSound = false;
        // Runtime time at which the pass's runtime fade-in began, kept by a seek that moved it
        // while it faded in (-1: its fade counts from its start as usual).
        qint64 fadeInFromMs = -1;
        // Under `mutex`: whether the pass keeps what it decodes of a short loop's span, and that
        // audio, unprocessed, each source gapless from its head (loopspanaudio.cpp).
        bool keepsSpan = false;
        QList<Primed> spanAudio;
        // Under `mutex`: whether the pass holds the run's kept span.
        bool spanSeeded = false;

        // Cue-timeline position of the picture that the pass shows.
        qint64 visualPosition() const;
        // Drops the frame waiting for the frame handler: it shows the old position or run.
        void dropWaitingFrame();
        // The child was sought to cue-timeline position `positionMs` at runtime time `nowMs`: the
        // pictures it still brings from before are not shown, until one of the new position comes.
        void awaitSoughtPicture(qint64 positionMs, qint64 nowMs);
        // Where the pass starts once released: `inMs`, or where a seek before its release moved
        // it, no further than the last millisecond of its media once its child knows that.
        qint64 startPosition(qint64 inMs) const;
        // `positionMs`, no further than the last millisecond of the media once the child knows it.
        qint64 withinMedia(qint64 positionMs) const;
        // The pass id as decoding threads must read it: a seek may rename the pass meanwhile.
        QString currentId();
        // The child's transport lane that plays through the child's own player with a video
        // track, or null.
        const QJsonObject* videoLaneTrack() const;
        qint64 videoLaneOffsetMs() const;
        void pauseMedia();
        void playMedia();
        // Whether the players of the child (its own and its transport's lanes) have carried out
        // every command: the pass's clock may be anchored on their positions only then.
        bool playersSettled() const;
        // Whether the primed audio covers the head of every source of the cue-timeline window
        // well enough to start this prepared pass (GUI thread).
        bool audioHeadReady(qint64 fromMs, qint64 toMs);
        // Where each source's audio begins to count for this pass: cue-timeline time `fromMs`
        // (the in point, or where a seek moved the start); anything decoded before it is dropped.
        // The caller holds `mutex`.
        void setAudioHeads(const QJsonArray& tracks, qint64 fromMs);
        // Every audio source of the pass waits until its audio reaches the cue position `toMs`.
        void waitForSeek(const QJsonArray& tracks, qint64 toMs);
        // The same verdict for given audio source records.
        bool headCovered(const QJsonArray& sources, qint64 fromMs, qint64 toMs);
        // How far from cue-timeline time `fromMs` the primed audio of every given source that
        // plays before `toMs` reaches without a gap, in microseconds; a source held up to its end
        // (or `toMs`) limits nothing, so with every source held that far the answer is the
        // largest qint64.
        qint64 heldAudioUs(const QJsonArray& sources, qint64 fromMs, qint64 toMs);
        // The same for any list of held audio, whose first buffer of a source may begin up to
        // `landingUs` after the source's position at `fromMs` (HeadExactUs: not after it).
        static qint64 heldAudioUs(const QList<Primed>& held, const QJsonArray& sources, qint64 fromMs, qint64 toMs,
                                  qint64 landingUs);
        static constexpr qint64 HeadExactUs = 1;
    };

    struct Run
    {
        QString instanceId;
        QString cueId;
        QString mediaSignature;
        QJsonObject cue;
        QString phase = QStringLiteral("prewait");
        qint64 deadlineMs = 0;
        int playCount = 0;
        bool stopping = false;
        bool postWaitDecided = false;
        std::vector<std::unique_ptr<Cycle>> cycles;
        // The run's schedule on the runtime clock, kept apart from when ticks notice things:
        // when its first pass was due, how much later than that its media clock began, and
        // where its current iteration ends on that schedule (Play Next counts from there).
        qint64 startDueMs = 0;
        std::optional<qint64> startLateMs;
        std::optional<qint64> plannedEndMs;
        // The run's first pass, prepared while its cue was armed; released at the run's start.
        std::unique_ptr<Cycle> firstPass;
        // The armed cue's preparation: not a run yet, so nothing it does is remembered or shown.
        bool standby = false;
        // Started by the operator's GO: its schedule begins where its sound does.
        bool byGo = false;
        // A GO's first pass started at the GO itself, with nothing prepared: where it sounds is
        // known only once its first audio is placed, and its schedule begins there.
        bool startedCold = false;
        // The tick found that the next iteration's pass is due to be prepared; the step after
        // the tick starts it (passahead.cpp).
        bool preloadWanted = false;
        // A short loop's whole span as one of its passes decoded it, one buffer per source:
        // every later pass starts with it held (loopspanaudio.cpp).
        QList<Cycle::Primed> spanAudio;
        // A seek that moved the current pass to or past its crossfade point brought the next
        // pass in with it: the two wait to be placed on the cards together (soughtcrossfade.cpp).
        // Their ids tell a pass that was started over meanwhile from the one sought.
        struct SoughtCrossfade
        {
            Cycle* outgoing = nullptr;
            QString outgoingId;
            Cycle* incoming = nullptr;
            QString incomingId;
            qint64 sinceMs = 0;
        };
        std::optional<SoughtCrossfade> soughtCrossfade;
    };

    // A cue the operator is likely to fire next, prepared ahead as the first pass of the run
    // its GO will start. What it was prepared from is kept: any difference to the cue drops it.
    struct Standby
    {
        std::unique_ptr<Run> run;
        QJsonObject record;
        QJsonObject project;
        bool proxies = true;
    };

    // A cue whose preparation failed (its file missing or not decoding, or its pass not at its
    // head in time), as its record was then. It is not prepared again before `retry`: a file
    // copied in later, or a machine that was busy for a while, gets its cue prepared again all
    // the same, and one that never decodes costs a child player's start now and then, not on
    // every idle tick.
    struct Refusal
    {
        QJsonObject record;
        qint64 waitMs = 0;
        QDeadlineTimer retry;
    };

    // What the runtime has done since it was made, for measurements and tests.
    struct Counters
    {
        // Child players started: every pass start, prepared ahead or not.
        int childStarts = 0;
        // Armed cues prepared ahead as their run's first pass, and those a GO or "Play Next" took.
        int preparedFirstPasses = 0;
        int adoptedFirstPasses = 0;
        // Loop passes prepared with their run's kept span already held.
        int spanSeededPasses = 0;
    };

    static constexpr int MaximumRuns = 16;
    // How many cues are kept prepared at most, each with its child's players and decoders open
    // and paused: the armed cue, the two after it and the one before it (standbypass.cpp).
    static constexpr int PreparedCues = 4;
    // How many of the cues that DMX direct triggers and MIDI "play cue" mappings fire are kept
    // prepared beside them, the first ones the project names. Both together hold at most eight
    // cues open and paused, as many as there are pass-player threads.
    static constexpr int PreparedTriggerCues = 4;
    static constexpr int PreparedBudget = PreparedCues + PreparedTriggerCues;
    // How many of the cues the operator fired lately are remembered, to be kept prepared with
    // what the budget leaves once their runs are over (standbypass.cpp).
    static constexpr int RememberedGoCues = 4;
    // How long a refused preparation waits before it is tried again: the wait doubles with each
    // failure of the same record, from the first to the longest.
    static constexpr qint64 FirstRetryMs = 1000;
    static constexpr qint64 LongestRetryMs = 60000;
    // How much later than the sound cards' lead a started pass's first audio sounds, counted from
    // when its decoding thread has the buffer in hand: room for handing it to the cards without
    // cutting its head, on a thread that a busy machine may preempt between the two.
    static constexpr qint64 HandOffMs = 10;
    // The same for the held audio of a prepared pass a GO releases. The GUI thread hands it to
    // the cards right after reading the clock, under the pass's lock, but the card's own thread
    // must still wake and rewrite its queue, and the sound server take that in, before the
    // device comes within the rewrite margin of the head: on a busy two-core machine that took
    // more than 5 ms often enough to cut the first milliseconds off a GO's sound (a click on
    // the sink). A GO sounds a few milliseconds later instead, with its head whole.
    static constexpr qint64 HeldHandOffMs = 10;
    // How long past its due time a run waits for a sound card that has not yet begun to play
    // (the cards open with the show; a server may leave a new stream waiting for a good part
    // of a second). A card that takes longer is not waited for further: its cue starts, and
    // what the card misses counts as missing.
    static constexpr qint64 CardStartWaitMs = 2000;
    // How long a GO's pass waits for its card to place its head before it keeps the place the
    // runtime gave it: a card whose stream no longer rewrites never does.
    static constexpr qint64 FloatingHeadWaitMs = 30;

    explicit CueRuntime(Engine& engine);
    ~CueRuntime() override;

    Engine& engine;
    QTimer timer;
    // Runs while a cue is armed and no run exists, to keep the armed cue prepared.
    QTimer standbyTimer;
    // Fires once after a tick that has runs: the step that starts and primes the passes
    // prepared ahead, out of the tick (passahead.cpp).
    QTimer aheadTimer;
    QElapsedTimer clock;
    QElapsedTimer changedClock;
    qint64 pausedAtMs = 0;
    qint64 pausedTotalMs = 0;
    bool paused = false;
    bool stoppingAll = false;
    QString armedId;
    std::vector<std::unique_ptr<Run>> runs;
    QPointer<QVideoSink> videoSink;
    QVideoFrame heldFrame;
    QJsonObject heldCue;
    QJsonObject lastCue;
    QMap<QString, QJsonObject> outputCues;
    QMap<QString, QVideoFrame> outputHeldFrames;
    QMap<QString, double> outputHeldOpacity;
    QMap<QString, qint64> outputHeldTimeUs;
    // Per output id, the pictures of its passes that never reached it: replaced by a newer one
    // before the GUI thread took them, or of the old position after a seek (route statistics).
    QHash<QString, CueOutputFrame::Drops> outputFrameDrops;
    qint64 heldTimeUs = -1;
    double heldOpacity = 1.0;
    quint64 passSerial = 0;
    // Runtime time at which the last loop pass was asked for (loopiteration.cpp).
    qint64 lastPreloadMs = 0;
    QString publishedId;
    qint64 publishedStartUs = -2;
    qint64 publishedAnchorMs = 0;
    // The sound cards that every pass not taken by a sender alone plays through, fed on the
    // runtime clock. `soundCardLeadMs` mirrors their lead for the decoding threads;
    // `soundCardQueuedMs` what they keep queued.
    std::unique_ptr<SoundCardOutputs> soundCards;
    std::atomic<qint64> soundCardLeadMs { 0 };
    std::atomic<qint64> soundCardQueuedMs { 0 };
    // How long after its audio is in hand a pass sounds on the cards (soundcardfeed.cpp).
    qint64 soundCardStartMs(const Cycle& pass) const;
    // How long after its activation a prepared pass's held audio sounds on the cards.
    qint64 heldAudioStartMs(const Cycle& pass) const;
    // Sees every buffer handed to the sound cards, on the thread that hands it, with its start on
    // the runtime clock. Set before the first GO (measurements and tests).
    std::function<void(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)> soundCardTap;
    // The prepared first passes of the cues likely fired next, at most `PreparedBudget`, and the
    // cues whose preparation failed, as many at most (their GO starts them as usual and reports).
    std::vector<Standby> standbys;
    QList<Refusal> refusedStandbys;
    Counters counters;

    // Runs and triggering (cueruntime.cpp).
    qint64 now() const;
    // now() for decoding threads, valid while the clock runs.
    qint64 audioNow() const;
    static qint64 steadyNs();
    int indexOf(const QString& id) const;
    int readyIndex() const;
    void arm(int index);
    int refreshActive();
    bool running(int index) const;
    // The ids of the cues that running() answers true for.
    QSet<QString> runningCueIds() const;
    qint64 duration() const;
    // Whether the foreground pass is still opening media of a length nobody knows yet (its cue
    // has no probed one): a seek cannot be checked against it until its child has opened it.
    bool lengthPending() const;
    bool trigger();
    // The GO of a "Play Next" that was due at `dueMs` on the runtime clock: the new run's
    // pre-wait counts from then, however late the tick that fires it comes.
    bool triggerDue(qint64 dueMs);
    void stopCue(const QString& id);

    // The prepared first passes (standbypass.cpp).
    // Whether a prepared pass for the armed cue is ready to be adopted by its GO.
    bool standbyReady() const;
    // The prepared run of the cue `cueId`, or null.
    Run* standbyOf(const QString& cueId) const;
    void dropStandby();

    // The heartbeat (runtimetick.cpp), and its idle counterpart that only keeps the armed cue
    // prepared while no run exists (`standbyTimer`).
    void tick();
    void tickIdle();

    // Transport commands (runtimetransport.cpp).
    void complete(Run& run);
    bool pause();
    bool resume();
    bool seek(qint64 positionMs);
    void stop();
    void reset();

    // Levels and loop fades of every pass (runtimelevels.cpp).
    void applyVolume();

    // Pass start (cyclestart.cpp) and audio intake (cycleaudio.cpp).
    bool startCycle(Run& run, bool prepare);
    void receiveAudio(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 positionMs);

    // Activation of a prepared pass at its target runtime time (passactivation.cpp).
    // When an activated pass sounds: exactly at its target (a loop hand-over), or at its target
    // or as soon as the cards can play its held audio from the moment it is handed over,
    // whichever is later (a GO's first pass).
    enum class Timing { AtTarget, Soonest };
    // Returns the time the pass sounds from.
    qint64 activate(Run& run, Cycle& pass, qint64 targetMs, Timing timing = Timing::AtTarget);
    // Lateness an activation tolerates before it seeks ahead: one frame, 10 ms at the least.
    static qint64 frameTimeMs(double frameRate);

    // Published records (publishedrecords.cpp).
    QJsonArray instances() const;
    QJsonArray markerTimelines() const;
    QJsonArray audioSources() const;
    // The sources of the passes that play through the sound cards, each with its device and
    // channel map.
    QJsonArray soundCardSources() const;

    // The runtime clock, sources, levels and device errors for the sound cards (soundcardfeed.cpp).
    void publishClock();
    bool feedSoundCards();
    void logSoundCardDropouts();
    // Opens every card the project names, and the default card, ahead of their first sound.
    void openProjectSoundCards();
    bool waitsForSoundCards(const Run& run, qint64 nowMs) const;
    static bool mayHaveSound(const QJsonObject& cue);

    // Visible picture, held frames and output frames (visiblepicture.cpp, outputframes.cpp).
    Run* focused() const;
    Engine* foreground() const;
    Cycle* foregroundPass() const;
    Cycle* visual() const;
    ThreadedPlayer* mediaPlayer() const;
    qint64 position() const;
    QMediaPlayer::PlaybackState state() const;
    bool hasVideo() const;
    double videoOpacity() const;
    QJsonObject outputCue() const;
    QVideoFrame previousVideoFrame() const;
    double blendProgress() const;
    // How far `shown`'s picture is blended over `under`'s in a loop crossfade.
    static double composedBlend(const Cycle& shown, const Cycle& under);
    double previousVideoOpacity() const;
    QString transitionCacheKey() const;
    QList<CueOutputFrame> outputFrames() const;
    // True when the preview was handed a new picture.
    bool publish();
    void showOnSink(const QVideoFrame& frame);
    void setVideoSink(QVideoSink* sink);
    void rememberVideo(Run& run);
    void syncVisualSettings();

private:
    // What one tick carries from step to step.
    struct TickState
    {
        qint64 now = 0;
        bool changed = false;
        // Runtime times at which "Play Next" GOs fell due in this tick.
        QList<qint64> playNext;
        int budget = 1;
        // Loop passes asked for in this tick: one at most, since a pass start costs the GUI
        // thread several milliseconds and runs started together would all preload at once.
        int preloads = 1;
    };

    // A seek's fresh start of a pass (runtimetransport.cpp); takes the pass mutex.
    bool seekPass(Run& owner, Cycle& pass, qint64 positionMs);
    void restartPass(Run& owner, Cycle& pass, qint64 positionMs, bool released);
    QJsonArray soundOnCards(const Run& run, Cycle& pass, qint64 nowMs, bool& carried);
    void keepFadeIn(Cycle& pass, qint64 nowMs);
    void fadeOutSoughtSound(const QString& oldId, bool carried, qint64 nowMs);
    void seekOnRelease(Run& run, Cycle& pass);

    // A seek to or past a loop's crossfade point (soughtcrossfade.cpp): the next pass is brought
    // in at once, placed to the sample against the sought one.
    Cycle* crossfadePartner(const Run& run, const Cycle& outgoing, qint64 positionMs) const;
    void bringInPartner(Run& run, Cycle& outgoing, Cycle& incoming, qint64 positionMs);
    void placeSoughtCrossfade(Run& run, qint64 nowMs);
    void dissolveSoughtCrossfade(Run& run);
    // Where a pass's crossfade point lies on the runtime clock (its out point without one).
    static qint64 crossfadePointMs(const Run& run, const Cycle& pass);

    // Tick steps (runtimetick.cpp).
    void driveTransports(int* budget);
    void followAudioTap();
    void tickRun(Run& run, TickState& tick);
    bool tickPass(Run& run, Cycle& pass, TickState& tick);
    bool releasePass(Run& run, Cycle& pass, TickState& tick);
    void seekToHead(Cycle& pass, const VideoHead& head, qint64 start);
    // `onSound`: the pass is released on its first audio, which anchored it already.
    void goLive(Cycle& pass, TickState& tick, bool onSound = false);
    bool watchdog(Run& run, Cycle& pass, const QString& text, TickState& tick);
    void flushHeldAudio();
    void decidePostWait(Run& run, TickState& tick);
    void endPostWait(Run& run, TickState& tick);
    qint64 followOnDueMs(const Run& run) const;
    qint64 followOnLeadMs() const;
    void startRun(Run& run, TickState& tick);
    void releaseFirstPass(Run& run, TickState& tick);
    void primeFirstPass(Run& run, TickState& tick);

    // The cue at `index` with its media paths resolved, or false with the reason (cueruntime.cpp).
    bool resolveCue(int index, QJsonObject* cue, QString* error) const;
    static QString mediaSignature(const QJsonObject& cue);

    // The preparation of the cues likely fired next (standbypass.cpp).
    QList<int> standbyCandidates() const;
    bool standbyCurrent(const Standby& entry) const;
    bool standbyWanted(const TickState& tick) const;
    void keepStandby(TickState& tick);
    void prepareStandby(int index, TickState& tick);
    bool primeStandby(Standby& entry, TickState& tick);
    void refuseStandby(const QJsonObject& record);
    void rememberGo(const QString& cueId);
    bool standbyRefused(const QJsonObject& record) const;
    std::unique_ptr<Run> adoptStandby(const QString& signature);

    // The run's schedule (runschedule.cpp).
    void followSchedule(Run& run, const Cycle& pass);
    qint64 iterationEndMs(const Run& run, qint64 nowMs) const;

    // Loop iterations: preload, priming of the prepared pass, activation, end of an iteration
    // and the pass pool (loopiteration.cpp).
    static bool anotherIteration(const Run& run);
    // Moves a prepared pass whose media and heads are in to its head; false when it is not
    // ready for that or already there.
    bool seekPreparedHead(Run& run, Cycle& pass);
    void followMovedHead(Cycle& pass, qint64 headMs);
    bool parkPreparedAhead(Run& run, Cycle& pass);
    void parkPreparedChild(Cycle& pass, qint64 in, qint64 out, qint64 aheadMs);
    bool primePrepared(Run& run, Cycle& pass, TickState& tick);
    bool preparedHeadCheck(Run& run, Cycle& pass, const VideoHead& head, qint64 in, TickState& tick);
    void endIteration(Run& run, TickState& tick);
    void preloadNext(Run& run, Cycle& current, bool wanted, TickState& tick);
    bool preloadDeferred(const Run& run, const Cycle& current, qint64 nowMs) const;
    void activateAtCrossfade(Run& run, Cycle& current, Cycle& prepared, TickState& tick);
    void endOfPasses(Run& run, bool wanted, TickState& tick);
    qint64 handOverTime(const Run& run, const Cycle& prepared, qint64 nowMs) const;
    void trimPassPool(Run& run, qint64 nowMs);

    // The step after the tick (passahead.cpp): the calls that start, move or prime a prepared
    // pass's player, since each of them may hold the GUI thread for milliseconds.
    void stepAhead();
    void startWantedPreload();
    void seekPreparedHeads();
    void primePreparedTransports();
    void onFrame(Cycle& pass, const QVideoFrame& frame);
    // Seeks a pass that starts on its sound to where its sound is when its picture stands off it
    // (picturefollowssound.cpp).
    void catchUpPicture(Cycle& pass, qint64 frameMs);
    static double fadeBlend(const Engine& child, double position);

    // Pass start helpers (cyclestart.cpp).
    static bool reusable(const Cycle& pass, qint64 nowMs);
    std::unique_ptr<Cycle> takeReusablePass(Run& run, qint64 nowMs);
    void configureChild(Run& run, Cycle& pass, bool prepare);
    void installHooks(Cycle& pass, bool fresh);
    void countChildStart(Run& run, Cycle& pass, int restartsBefore);

    // Audio intake helpers (cycleaudio.cpp); the caller holds the pass mutex.
    qint64 reachedSeekUs(Cycle& pass, const QString& source, const QAudioBuffer& buffer);
    void anchorPass(Cycle& pass, const QAudioBuffer& buffer, qint64 positionMs);
    void checkAudioStart(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 positionMs);
    QAudioBuffer withEffects(Cycle& pass, const QString& source, const QAudioBuffer& buffer);

    // A short loop's span kept across passes (loopspanaudio.cpp).
    static bool keepsSpan(const Run& run, const Cycle& pass);
    // On the decoding thread, under the pass mutex.
    static void keepSpanAudio(Cycle& pass, const QString& source, const QAudioBuffer& work, qint64 positionMs);
    bool takeKeptSpan(Run& run);
    void seedKeptSpan(Run& run, Cycle& pass);
    void seedPreparedLate(Run& run, Cycle& pass);

    // Activation helpers (passactivation.cpp).
    void handOverPrimed(Cycle& pass);
    void catchUpLateStart(Run& run, Cycle& pass, qint64 lateMs, qint64 targetMs);
    void startActivated(Cycle& pass);

    Run* runOf(const Cycle& pass) const;
    const Cycle* previousVideoPass() const;
    const Run* runOfVisual(const Cycle* pass) const;
    QString transitionKey(const Run& run, const Cycle& pass, const QVideoFrame& previous) const;
    bool refuse(const QString& message);

    QJsonArray passSources(bool soundCardsOnly) const;
    void appendPassSources(QJsonArray& records, const Run& run, Cycle& pass, bool soundCardsOnly) const;
    std::vector<SoundCardPassKey> soundCardKeys(qint64 nowMs) const;
    QJsonArray soundCardSourcesFor(const std::vector<SoundCardPassKey>& keys, qint64 nowMs);

    // Audio exits of a pass (soundcardfeed.cpp); the caller holds the pass mutex.
    void placeOnSoundCards(Cycle& pass, qint64 firstMs);
    // GUI thread; takes each pass's mutex in turn.
    void placeTogether(Cycle& outgoing, Cycle& incoming);
    void keepOnSoundCards(Cycle& pass, qint64 firstMs);
    void sendToSoundCards(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 startMs);
    void releasePrimed(Cycle& pass, bool toSenders, bool toSoundCards);
    qint64 soundCardHandOverMs(const Cycle& pass) const;
    qint64 earliestSoundMs(const Cycle& pass, qint64 nowMs) const;
    qint64 soughtStartMs(const Cycle& pass, qint64 nowMs) const;
    qint64 soundCardReachMs(const Cycle& pass) const;
    qint64 decoderParkMs(Cycle& pass, qint64 headMs, qint64 outMs) const;
    void floatHead(const Run& run, Cycle& pass, qint64 nowMs, qint64 dueMs);
    void settleFloatingHeads(qint64 nowMs);
    void settleFloatingHead(Run& run, Cycle& pass, bool force);

    // Set while a GO runs its first tick: no pass is prepared ahead inside a GO.
    bool triggering = false;
    // The ids of the cues the operator's GOs fired, the latest first, at most `RememberedGoCues`.
    QStringList firedByGo;
    // Set while the operator's GO (not a "Play Next") triggers.
    bool byGo = false;
    std::atomic<qint64> clockOriginNs { 0 };
    quint64 clockEpoch = 0;
    QString reportedSoundCardFailure;
    // What the cards' statistics said about dropouts when last logged (logSoundCardDropouts).
    QString loggedSoundCardDropouts;
    QElapsedTimer soundCardDropoutCheck;
    QJsonArray fedSources;
    // The records of sought passes' old positions, which sound on until the new ones take over.
    SeekTails seekTails;
    // What the sources in `fedSources` were made of, pass by pass (soundCardKeys), and each
    // pass's part of them.
    std::vector<SoundCardPassKey> fedKeys;
    std::vector<QJsonArray> fedPassSources;
    QStringList openedSoundCards;
    // The list the cards in `openedSoundCards` were read from.
    CueListVersion soundCardList;
    double fedMasterDb = 0.0;
    bool fedMuted = false;
    // Positions of the list's cues by id, for indexOf (GUI thread).
    mutable CueListIndex cueListIndex;
};
