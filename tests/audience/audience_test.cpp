// What the audience hears: shows played by the built program, headless on a private PulseAudio
// server, driven over the HTTP API as a controller drives them, with the sink's monitor recorded
// and analysed sample by sample. One table of scenarios; each row is a project, its commands
// with their times, and the timeline and properties the recording must have. Every scenario
// prints what it measured next to what it expected, then fails on any mismatch; a take during
// which the machine let a sound card run dry is played once more.
#include "audiencecriteria.h"
#include "busymachine.h"
#include "generatedmedia.h"
#include "monotonicclock.h"
#include "pcmrecording.h"
#include "privatesoundserver.h"
#include "showsession.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace Audience;

constexpr int PreRollMs = 1000;      // status answers before GO: the API's usual time
constexpr int Immediately = -1;      // a command sent right after the previous one's answer

QString tone(const QString& folder, double seconds, const QString& name = QStringLiteral("tone.wav"))
{
    return GeneratedMedia::tone(folder, name, 660, seconds, Peak);
}

QJsonObject audioTrack(const QString& file, qint64 durationMs, const QJsonObject& extra = {})
{
    QJsonObject track { { "id", QUuid::createUuid().toString() },
                        { "kind", "audio" }, { "mediaPath", QFileInfo(file).fileName() }, { "offsetMs", 0 },
                        { "durationMs", durationMs }, { "settings", QJsonObject() } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        track.insert(it.key(), it.value());
    return track;
}

struct Command
{
    int atMs; // after GO (the first command), or Immediately
    QJsonObject body;
    int serverDownMs = 0; // > 0: end the sound server for this long instead of sending a command
    int programHeldMs = 0; // > 0: stop the program for this long instead of sending a command
};

QList<Command> cmd(std::initializer_list<std::pair<int, QJsonObject>> list)
{
    QList<Command> commands;
    for (const auto& [at, body] : list)
        commands.append({ at, body });
    return commands;
}

const QJsonObject Play { { "action", "play" } };
const QJsonObject Stop { { "action", "stop" } };
const QJsonObject SelectFirst { { "action", "select" }, { "index", 0 } };
const QJsonObject SelectSecond { { "action", "select" }, { "index", 1 } };

// A sound the recording must hold: start relative to the first sound heard, and its length.
struct Sound
{
    double startMs;
    double lengthMs;
    double startToleranceMs;
    double lengthToleranceMs = 20;
};

// --- the scenarios ---------------------------------------------------------------------------

struct Scenario
{
    const char* name;
    const char* sink;
    int channels;
    QList<int> analysed; // sink channels the sounds are found on; empty: all
    std::function<QJsonArray(const QString& folder)> cues;
    QList<Command> commands;
    int runMs;           // recording after GO
    QList<Sound> sounds; // the expected timeline
    QList<Criterion> criteria;
    bool busyMachine = false; // one busy thread per processor beside the show once it is open
    // Set while the program still fails the row for a known reason: the row is listed but not
    // played, and the reason shows as the skip message.
    const char* knownFault = nullptr;
    // Busy threads per processor while busyMachine is set.
    int busyPerProcessor = 1;
};

// What a card keeps queued once it has run dry: twice the 50 ms it starts with, the most it grows to.
constexpr int GrownQueueMs = 100;

// Loud until 4 s, quiet after: a seek to 4 s that lands plays only the quiet 2 s.
QString steppedTone(const QString& folder)
{
    return GeneratedMedia::steppedTone(folder, QStringLiteral("stepped.wav"), 660, 6, 4, 0.5, Peak);
}

QJsonObject steppedCue(const QString& folder)
{
    return ShowSession::cue(steppedTone(folder), 6000);
}

// A cue that loops a short tone of `ms` (a whole number of periods) eight times.
QJsonArray eightLoopsOf(const QString& folder, const QString& name, int hz, int ms)
{
    return QJsonArray { ShowSession::cue(GeneratedMedia::tone(folder, name, hz, ms / 1000.0, Peak), ms,
                                         { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 8 } }) };
}

// A cue that loops a 1 s tone six times, with the given loop keys on top.
QJsonArray sixLoopsOf(const QString& folder, const QJsonObject& keys)
{
    QJsonObject loop { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 6 } };
    for (auto it = keys.begin(); it != keys.end(); ++it)
        loop.insert(it.key(), it.value());
    return QJsonArray { ShowSession::cue(tone(folder, 1), 1000, loop) };
}

// Four GOs 3.5 s apart, each followed at once by a seek to 4 s and stopped 3 s after it.
QList<Command> goAndSeekFourTimes()
{
    QList<Command> commands;
    const QJsonObject seek { { "action", "seek" }, { "positionMs", 4000 } };
    for (int i = 0; i < 4; ++i)
        commands << Command { i * 3500, SelectFirst } << Command { Immediately, Play } << Command { Immediately, seek }
                 << Command { i * 3500 + 3000, Stop };
    return commands;
}

// How long after a seek's answer the old position may still sound: the card's rewrite margin
// (what lies that close to the play position is already on its way) and the measuring noise.
constexpr double SeekGraceMs = 15;
// How soon after a seek's answer the new position sounds: a fresh pass's start on the cards,
// with room for a loaded machine. A seek that moved the sound back by its jump (4 s) is far out.
constexpr double SeekSoundsWithinMs = 500;

// What a row of goAndSeekFourTimes() hears: four sounds of the quiet 2 s, one per GO (their
// starts are no measure here, their lengths are), none of the loud part past its seek's answer,
// each soon after it. Its commands 2, 6, 10 and 14 are the seeks.
QList<Sound> fourSeekedSounds()
{
    return { { 0, 2000, 0, 40 }, { 3500, 2000, 1000, 40 }, { 7000, 2000, 1000, 40 }, { 10500, 2000, 1000, 40 } };
}

QList<Criterion> fourSeeksLand()
{
    const QList<int> seeks { 2, 6, 10, 14 };
    return { oldPositionEndsWithSeek(PcmRecording::toDb(Peak) + 1, seeks, SeekGraceMs), soundFollowsSeek(seeks, SeekSoundsWithinMs) };
}

// Two runs of one film overlap, the newer one is sought while the older plays, and a third GO
// comes while both play: beside a crossfaded loop on channels 3 and 4, a "Play Next" chain on 5
// and 6 with a global pause, on a machine loaded to its core count. The film sounds only on 1
// and 2, from its first GO (2 s in) to the end of its third run (10 s from 9 s in), without a
// break: its runs overlap throughout. Its cues: the film, the loop, the chain's three.
constexpr double FilmPeak = 0.2;

QJsonArray filmBesideLoopAndChain(const QString& folder)
{
    const QString film = GeneratedMedia::noiseFilm(folder, QStringLiteral("film.mkv"), 1920, 1080, 10, FilmPeak);
    if (film.isEmpty())
        return {};
    const QString device = ShowSession::deviceOf(PrivateSoundServer::EightChannelSink);
    const auto on = [&device](int first) {
        return QJsonObject { { "audioDevice", device }, { "audioChannelMap", QJsonArray { first, first + 1 } } };
    };
    const auto with = [](QJsonObject keys, const QJsonObject& more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            keys.insert(it.key(), it.value());
        return keys;
    };
    const QString loop = tone(folder, 1, QStringLiteral("loop.wav"));
    const QString link = GeneratedMedia::tone(folder, QStringLiteral("link.wav"), 440, 3, Peak);
    const QJsonObject next { { "endAction", "Play Next" }, { "postWaitMs", 200 } };
    return QJsonArray { ShowSession::cue(film, 10000, on(1)),
                        ShowSession::cue(loop, 1000, with(on(3), { { "endAction", "Loop" }, { "loopInfinite", true },
                                                                   { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } })),
                        ShowSession::cue(link, 3000, with(on(5), next)), ShowSession::cue(link, 3000, with(on(5), next)),
                        ShowSession::cue(link, 3000, on(5)) };
}

QJsonObject select(int index)
{
    return { { "action", "select" }, { "index", index } };
}

// The loop and the chain start, everything pauses for 0.5 s, then the film's GOs 2 s, 5 s and 9 s
// after the first command, each followed by the selection of the chain's next cue, so that the
// chain goes on beside them; the second run is sought to 1 s at 6.5 s.
QList<Command> overlappingFilmRuns()
{
    const QJsonObject pause { { "action", "pause" } };
    const QJsonObject resume { { "action", "resume" } };
    const QJsonObject seek { { "action", "seek" }, { "positionMs", 1000 } };
    return { Command { 0, select(1) }, Command { Immediately, Play }, Command { Immediately, Play },
             Command { 700, pause }, Command { 1200, resume },
             Command { 2000, SelectFirst }, Command { Immediately, Play }, Command { Immediately, select(3) },
             Command { 5000, SelectFirst }, Command { Immediately, Play }, Command { Immediately, select(4) },
             Command { 6500, seek },
             Command { 9000, SelectFirst }, Command { Immediately, Play }, Command { Immediately, select(2) } };
}

// --- every GO sounds at once, however it is fired ------------------------------------------------

// A GO's time to sound on a loaded two-core machine: a prepared pass sounds within the cards'
// lead and a little; a decoder started cold at the GO (80 ms and more) is well outside.
constexpr double GoMedianMs = 40;
constexpr double GoSlowestMs = 70;
// A clip's picture starts at its head, so its decoder cannot wait past the head over held audio
// as a sound's does: its sound comes after the cards' whole queue (60 ms on the test server) and
// the hand-off. A clip that waits for its first picture to be decoded (seconds on a loaded
// machine) is far out.
constexpr double ClipGoMedianMs = 100;
constexpr double ClipGoSlowestMs = 200;

// The cue at `index` selected right before each GO, as a controller or a quick operator does:
// `times` GOs `everyMs` apart from `firstMs` on.
QList<Command> selectThenPlay(int index, int times, int everyMs, int firstMs = 0)
{
    QList<Command> commands;
    for (int i = 0; i < times; ++i)
        commands << Command { firstMs + i * everyMs, select(index) } << Command { Immediately, Play };
    return commands;
}

// Channels `first` and `first` + 1 of the eight-channel sink.
QJsonObject onEight(int first)
{
    return { { "audioDevice", ShowSession::deviceOf(PrivateSoundServer::EightChannelSink) },
             { "audioChannelMap", QJsonArray { first, first + 1 } } };
}

// Four long tones on channels 3 to 8 and, last, a short one on 1 and 2 fired beside them.
QJsonArray shortToneBesideFour(const QString& folder)
{
    QJsonArray cues;
    const QList<QPair<int, int>> backgrounds { { 440, 3 }, { 550, 5 }, { 770, 7 }, { 880, 7 } };
    for (const auto& [hz, channel] : backgrounds) {
        const QString name = QStringLiteral("beside%1.wav").arg(hz);
        cues.append(ShowSession::cue(GeneratedMedia::tone(folder, name, hz, 8, Peak / 2), 8000, onEight(channel)));
    }
    cues.append(ShowSession::cue(tone(folder, 0.5, QStringLiteral("fired.wav")), 500, onEight(1)));
    return cues;
}

// The four long tones started by four GOs (commands 0 to 4), then the short one selected and
// fired four times from 1.5 s on (commands 5 to 12).
QList<Command> firedFourTimesBesideFour()
{
    QList<Command> commands { Command { 0, select(0) } };
    for (int i = 0; i < 4; ++i)
        commands << Command { Immediately, Play };
    return commands + selectThenPlay(4, 4, 1500, 1500);
}

// `count` sounds of `lengthMs`, `everyMs` apart; when they start is judged by the GOs'
// criterion, against each GO, not here against the first sound.
QList<Sound> soundsEvery(int count, int everyMs, double lengthMs)
{
    QList<Sound> sounds;
    for (int i = 0; i < count; ++i)
        sounds.append({ double(i * everyMs), lengthMs, i == 0 ? 0.0 : everyMs / 2.0, 20 });
    return sounds;
}

// The same after a first GO that is not what the row judges: the show's first, on cards opened
// a moment before, whose head a loaded machine may cut.
QList<Sound> soundsEveryAfterFirstGo(int count, int everyMs, double lengthMs)
{
    QList<Sound> sounds = soundsEvery(count, everyMs, lengthMs);
    sounds.first().lengthToleranceMs = 100;
    return sounds;
}

// Eight short cues, fired one after the other by GOs 125 ms apart.
QList<Command> eightGosApart(int everyMs)
{
    QList<Command> commands { Command { 0, select(0) } };
    for (int i = 0; i < 8; ++i)
        commands << Command { i * everyMs, Play };
    return commands;
}

// A film's GO adopts the pass its arming prepared, and a second later, while that pass is still
// on its way to its head on a loaded machine, the run is sought to 2 s: the pass waits at its new
// head, whose first decoded audio lands a few milliseconds after 2 s. The film must sound from
// there to its end, 8 s.
QList<Command> filmSoughtWhilePrepared()
{
    const QJsonObject seek { { "action", "seek" }, { "positionMs", 2000 } };
    return { Command { 0, SelectFirst }, Command { Immediately, Play }, Command { 1000, seek } };
}

// --- pause, resume and seek ------------------------------------------------------------------

// How long after a pause's or a resume's answer its edge is heard: the card sounds on for what it
// can no longer take back and the room its thread has to hear of it, then fades (about 20 ms),
// with room for the measurement and a loaded machine.
constexpr double PauseEdgeMs = 45;

// A sound cut by a seek that jumps over part of it: `lengthMs` of material, heard a little
// longer, since the old position plays on until the new one takes over (a card's queue after its
// decoder brings it, about 70 ms after the seek on the test server, up to about 180 ms on a
// machine loaded well beyond its processors), less the GO's own start.
Sound soughtSound(double lengthMs)
{
    return { 0, lengthMs + 80, 0, 100 };
}

QJsonArray threeChainedTones(const QString& folder)
{
    const QString file = tone(folder, 1.5);
    const QJsonObject next { { "endAction", "Play Next" }, { "postWaitMs", 500 } };
    return QJsonArray { ShowSession::cue(file, 1500, next), ShowSession::cue(file, 1500, next), ShowSession::cue(file, 1500) };
}

// GO; pause 500 ms into the second tone, resume 1.5 s later; pause 500 ms into the third, resume
// a second later.
QList<Command> pausedInTwoTones()
{
    const QJsonObject pause { { "action", "pause" } };
    const QJsonObject resume { { "action", "resume" } };
    return cmd({ { 0, Play }, { 2500, pause }, { 4000, resume }, { 6000, pause }, { 7000, resume } });
}

const QJsonObject CrossfadedThreeTimes { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 3 },
                                         { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 500 } };

// A 2 s tone looped three times, crossfaded over 500 ms.
QJsonArray crossfadedLoop(const QString& folder)
{
    return QJsonArray { ShowSession::cue(tone(folder, 2), 2000, CrossfadedThreeTimes) };
}

// The same loop of a clip with picture (640 x 360, 25 pictures a second) whose sound is the tone,
// in a QuickTime file, whose sound is stamped to the sample (a Matroska file stamps it to the
// millisecond, and two passes placed on those stamps can meet up to one out of phase).
QJsonArray crossfadedClipLoop(const QString& folder)
{
    const QString film = GeneratedMedia::toneFilm(folder, QStringLiteral("loop.mov"), 640, 360, 660, 2, Peak);
    return film.isEmpty() ? QJsonArray() : QJsonArray { ShowSession::cue(film, 2000, CrossfadedThreeTimes) };
}

// The same loop of a track cue whose one lane plays the tone.
QJsonArray crossfadedTrackLoop(const QString& folder)
{
    const QString file = tone(folder, 2);
    QJsonObject keys = CrossfadedThreeTimes;
    keys.insert(QStringLiteral("mediaTracks"), QJsonArray { audioTrack(file, 2000) });
    return QJsonArray { ShowSession::cue(file, 2000, keys) };
}

// The loop's first pass sought from 0.8 s to 1.8 s, past where its crossfade begins (1.5 s).
QList<Command> seekPastTheCrossfadePoint()
{
    return cmd({ { 0, Play }, { 800, { { "action", "seek" }, { "positionMs", 1800 } } } });
}

// Sought past the point where its crossfade begins, the loop's first pass is in its crossfade at
// once, and the second comes in to meet it: the old position gives way to the two together,
// without a hole or a step, and their sum keeps the crossfade's equal-power level from there.
QList<Criterion> bothPassesTakeOver()
{
    return { seamless(1.5, true, EqualPowerCoherentBoostDb), seekJoins(1, 1.5), seekKeepsLevel(1, EqualPowerCoherentBoostDb, 0.5) };
}

// --- seams at 44.1 kHz; loops of very short sounds ---

// The cues on the 44.1 kHz sink: each names it as its card.
QJsonArray on44k(QJsonArray cues)
{
    for (QJsonValueRef value : cues) {
        QJsonObject cue = value.toObject();
        cue.insert(QStringLiteral("audioDevice"), ShowSession::deviceOf(PrivateSoundServer::Stereo44kSink));
        value = cue;
    }
    return cues;
}

// A cue that loops a 1 s tone four times, with `extra` keys.
QJsonArray fourLoopsOfOneSecond(const QString& folder, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
    extra.insert(QStringLiteral("loopInfinite"), false);
    extra.insert(QStringLiteral("loopPlayCount"), 4);
    return QJsonArray { ShowSession::cue(tone(folder, 1), 1000, extra) };
}

const QJsonObject CrossfadeOf200Ms { { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } };

// Eight passes of a short tone of `ms`, fired without being armed first: a 1 s cue before it is
// the armed one, and the loop is selected right before its GO.
QJsonArray eightLoopsFiredUnarmed(const QString& folder, const QString& name, int hz, int ms)
{
    QJsonArray cues = eightLoopsOf(folder, name, hz, ms);
    cues.prepend(ShowSession::cue(tone(folder, 1), 1000));
    return cues;
}

const QList<Command> SelectSecondAndPlay { Command { 0, SelectSecond }, Command { Immediately, Play } };

// Eight passes of `ms` heard as one sound, ending on time.
QList<Criterion> eightSeamlessPasses(int ms)
{
    return { seamless(1.5, true), lastSoundEnds(8 * ms, 40) };
}

// --- a clip's sound does not wait for its picture ---

// A 1080p25 film with sound on channels 1 and 2, last in the list, behind a crossfaded loop on 3
// and 4 and three short tones: armed or selected, the loop is never near the film, so nothing
// prepares the film ahead.
constexpr int UnpreparedFilm = 4;

QJsonArray filmFarFromTheLoop(const QString& folder)
{
    const QString film = GeneratedMedia::noiseFilm(folder, QStringLiteral("clip.mkv"), 1920, 1080, 3, FilmPeak);
    if (film.isEmpty())
        return {};
    QJsonObject loop = onEight(3);
    loop.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
    loop.insert(QStringLiteral("loopInfinite"), true);
    loop.insert(QStringLiteral("loopCrossfadeEnabled"), true);
    loop.insert(QStringLiteral("loopCrossfadeMs"), 200);
    QJsonArray cues { ShowSession::cue(tone(folder, 1, QStringLiteral("loop.wav")), 1000, loop) };
    for (int i = 0; i < 3; ++i)
        cues.append(ShowSession::cue(tone(folder, 0.5, QStringLiteral("far%1.wav").arg(i)), 500, onEight(5)));
    cues.append(ShowSession::cue(film, 3000, onEight(1)));
    return cues;
}

// The loop starts; then the film is selected and fired four times 5 s apart, each after its run
// before has ended, and the loop selected again at once, as a controller that fires cues by
// number does (commands 2 on).
QList<Command> filmFiredUnarmedBesideLoop()
{
    QList<Command> commands { Command { 0, select(0) }, Command { Immediately, Play } };
    for (int i = 0; i < 4; ++i)
        commands << Command { 1500 + i * 5000, select(UnpreparedFilm) } << Command { Immediately, Play }
                 << Command { Immediately, select(0) };
    return commands;
}

// A film fired unarmed starts its decoder at its GO: it sounds once the decoder brings its first
// audio and the cards' whole queue after that (0.3 to 1 s on a machine loaded twice beyond its
// cores, where a bare player's first audio of the same film took 0.45 to 1.7 s), not once the
// video decoder has brought a picture, been sought back to its head and brought that picture
// again (2 to 5.5 s there). With one more busy thread per processor the decoder's own start
// reached 4 s now and then: the row judges the start beside the show's own work.
constexpr double UnarmedFilmGoMedianMs = 700;
constexpr double UnarmedFilmGoSlowestMs = 1300;

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> table {
        { "plain cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 2), 2000) }; },
          cmd({ { 0, Play } }), 3500, { { 0, 2000, 0 } },
          { levelAt(100, 1900, ToneDb, 0.5), seamless(1.5) } },

        { "routed cue on sink channels 3 and 4", PrivateSoundServer::EightChannelSink, 8, { 2, 3 },
          [](const QString& f) {
              return QJsonArray { ShowSession::cue(tone(f, 2), 2000,
                                                   { { "audioChannelMap", QJsonArray { 3, 4 } },
                                                     { "audioDevice", ShowSession::deviceOf(PrivateSoundServer::EightChannelSink) } }) };
          },
          cmd({ { 0, Play } }), 3500, { { 0, 2000, 0 } },
          { onlyOn({ 2, 3 }), seamless(1.5) } },

        { "track cue against the plain cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 2);
              return QJsonArray { ShowSession::cue(file, 2000),
                                  ShowSession::cue(file, 2000, { { "mediaTracks", QJsonArray { audioTrack(file, 2000) } } }) };
          },
          cmd({ { 0, Play }, { 3000, Play } }), 6000, { { 0, 2000, 0 }, { 3000, 2000, 1000 } },
          { sameLevel(0, 1, 0.1), seamless(1.5) } },

        { "sound server ended and restarted mid-cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 8), 8000) }; },
          { { 0, Play }, { 2000, {}, 500 } }, 10000, {},
          { soundReturns(2000, 8000) } },

        // As a machine that gives the program no processor for a while: every decoder comes back
        // owing what fell into the hold, and hands it over at once.
        { "program held mid-cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 6), 6000) }; },
          { { 0, Play }, { 2000, {}, 0, 300 } }, 8000, {},
          { soundResumes(150, 6000, 40) } },

        // A card that ran dry keeps a longer queue from then on: a clip's sound starts that much
        // later after its GO, and its player runs that much ahead of its sound to get the audio
        // to the card in time. Its picture, as far ahead, still follows its sound; one taken to
        // run ahead would have its player sought, and the seek can break the sound. The program
        // is held before the first GO until the card has run dry; the clip (1080p25, as a show's
        // film) is then fired twice, each GO sought at once, as the playback soak fires it.
        { "clip with picture and sound fired twice on a card that ran dry", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString film = GeneratedMedia::toneFilm(f, QStringLiteral("clip.mov"), 1920, 1080, 660, 3, Peak);
              return film.isEmpty() ? QJsonArray() : QJsonArray { ShowSession::cue(film, 3000) };
          },
          { Command { 0, {}, 0, 300 }, Command { 1000, Play }, Command { Immediately, { { "action", "seek" }, { "positionMs", 1000 } } },
            Command { 5000, SelectFirst }, Command { Immediately, Play }, Command { Immediately, { { "action", "seek" }, { "positionMs", 1000 } } } }, 8500,
          { soughtSound(2000), { 4000, 2000, 1000, 100 } },
          { cardQueueGrew(GrownQueueMs), seamless(1.5), pictureFollowedSound() } },

        { "loop, four passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              return QJsonArray { ShowSession::cue(tone(f, 1), 1000, { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 4 } }) };
          },
          cmd({ { 0, Play } }), 5500, { { 0, 4000, 0 } },
          { seamless(1.5, true) } },

        // So short a sound is over before a decoder could bring the next pass's head in real time.
        { "loop of a short sound, eight passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return eightLoopsOf(f, QStringLiteral("short.wav"), 660, 200); },
          cmd({ { 0, Play } }), 3000, { { 0, 1600, 0 } },
          { seamless(1.5, true), lastSoundEnds(1600, 40) } },

        // Shorter than the cards' hand-over lead: each pass is activated before the one before it sounds.
        { "loop of a 0.1 s sound, eight passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return eightLoopsOf(f, QStringLiteral("shorter.wav"), 1000, 100); },
          cmd({ { 0, Play } }), 2000, { { 0, 800, 0 } },
          { seamless(1.5, true), lastSoundEnds(800, 40) } },

        // Fired without being armed first, as a controller may: no pass of the run holds the
        // span yet when the first ones after the GO are prepared.
        { "loop of a short sound fired unarmed, eight passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              QJsonArray cues = eightLoopsOf(f, QStringLiteral("short.wav"), 660, 200);
              cues.prepend(ShowSession::cue(tone(f, 1), 1000));
              return cues;
          },
          { Command { 0, SelectSecond }, Command { Immediately, Play } }, 3000, { { 0, 1600, 0 } },
          { seamless(1.5, true), lastSoundEnds(1600, 40) } },

        { "loop, four passes crossfaded by 200 ms", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              return QJsonArray { ShowSession::cue(tone(f, 1), 1000,
                                                   { { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 4 },
                                                     { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } }) };
          },
          cmd({ { 0, Play } }), 5000, { { 0, 3400, 0 } },
          { seamless(1.5, true, EqualPowerCoherentBoostDb) } },

        { "Play Next chain with waits", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 1);
              return QJsonArray { ShowSession::cue(file, 1000, { { "endAction", "Play Next" }, { "postWaitMs", 500 } }),
                                  ShowSession::cue(file, 1000, { { "endAction", "Play Next" }, { "preWaitMs", 300 }, { "postWaitMs", 200 } }),
                                  ShowSession::cue(file, 1000, { { "endAction", "Play Next" }, { "preWaitMs", 400 }, { "postWaitMs", 100 } }),
                                  ShowSession::cue(file, 1000, { { "preWaitMs", 250 } }) };
          },
          cmd({ { 0, Play } }), 7000, { { 0, 1000, 0 }, { 1800, 1000, 10 }, { 3400, 1000, 10 }, { 4750, 1000, 10 } },
          { seamless(1.5) } },

        { "gain and master level", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 4), 4000, { { "gainDb", -6 } }) }; },
          cmd({ { 0, Play }, { 1500, { { "action", "master" }, { "db", -12 } } } }), 5500, { { 0, 4000, 0 } },
          { levelAt(100, 1200, ToneDb - 6, 0.5), levelAt(2200, 3900, ToneDb - 18, 0.5) } },

        { "track fade envelope", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 3);
              const QJsonArray markers { QJsonObject { { "positionMs", 2000 }, { "db", -20 } } };
              return QJsonArray { ShowSession::cue(file, 3000, { { "mediaTracks", QJsonArray { audioTrack(file, 3000, { { "gainMarkers", markers } }) } } }) };
          },
          cmd({ { 0, Play } }), 4500, { { 0, 3000, 0 } },
          { levelAt(450, 550, ToneDb - 5, 1), levelAt(950, 1050, ToneDb - 10, 1), levelAt(1450, 1550, ToneDb - 15, 1),
            levelAt(2200, 2900, ToneDb - 20, 1) } },

        { "seek at once after play, four times", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { steppedCue(f) }; },
          goAndSeekFourTimes(), 14000, fourSeekedSounds(), fourSeeksLand() },

        // A cue whose length was never probed: after the first GO nothing is prepared ahead (no
        // cue is armed until the selection), so the seek comes while the pass opens its file.
        { "seek at once after play before the length is known, four times", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              QJsonObject cue = steppedCue(f);
              cue.remove(QStringLiteral("durationMs"));
              return QJsonArray { cue };
          },
          goAndSeekFourTimes(), 14000, fourSeekedSounds(), fourSeeksLand() },

        // Each of the track cue's lanes waits on its own for audio from the new position.
        { "seek at once after play, track cue, four times", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = steppedTone(f);
              return QJsonArray { ShowSession::cue(file, 6000, { { "mediaTracks", QJsonArray { audioTrack(file, 6000) } } }) };
          },
          goAndSeekFourTimes(), 14000, fourSeekedSounds(), fourSeeksLand() },

        { "two runs of one film, the newer sought and a GO beside them, under load", PrivateSoundServer::EightChannelSink, 8, { 0, 1 },
          filmBesideLoopAndChain, overlappingFilmRuns(), 23000, {},
          { soundsThroughout(15000, 300), heardTogether(FilmPeak, 3) }, true },

        // --- every GO sounds at once, however it is fired ---
        // The armed cue fired (not judged), then fired again four times, each time selected
        // right before its GO.
        { "select then play, four times", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 0.5), 500), ShowSession::cue(tone(f, 1, QStringLiteral("next.wav")), 1000) }; },
          QList<Command> { Command { 0, Play } } + selectThenPlay(0, 4, 1500, 1500), 7500, soundsEveryAfterFirstGo(5, 1500, 500),
          { gosSoundWithin(GoMedianMs, GoSlowestMs, 1), seamless(1.5) } },

        { "select then play while four cues play", PrivateSoundServer::EightChannelSink, 8, { 0, 1 },
          shortToneBesideFour, firedFourTimesBesideFour(), 7500, soundsEvery(4, 1500, 500),
          { gosSoundWithin(GoMedianMs, GoSlowestMs, 5), seamless(1.5) } },

        // Each GO fires the cue the one before armed; none may wait for the one before to start.
        { "eight GOs 125 ms apart", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              QJsonArray cues;
              for (int i = 0; i < 8; ++i)
                  cues.append(ShowSession::cue(tone(f, 0.06, QStringLiteral("short%1.wav").arg(i)), 60));
              return cues;
          },
          eightGosApart(125), 2500, soundsEvery(8, 125, 60),
          { gosSoundWithin(GoMedianMs, GoSlowestMs) } },

        // A clip with picture and sound, selected and fired while two cues play: once armed, once
        // fired again.
        { "clip with picture and sound, select then play while two cues play", PrivateSoundServer::EightChannelSink, 8, { 0, 1 },
          [](const QString& f) {
              const QString film = GeneratedMedia::noiseFilm(f, QStringLiteral("clip.mkv"), 1920, 1080, 2, FilmPeak);
              if (film.isEmpty())
                  return QJsonArray {};
              QJsonArray cues = shortToneBesideFour(f);
              cues.removeLast();
              cues.removeLast();
              cues.removeLast();
              cues.append(ShowSession::cue(film, 2000, onEight(1)));
              return cues;
          },
          { Command { 0, select(0) }, Command { Immediately, Play }, Command { Immediately, Play },
            Command { 1500, select(2) }, Command { Immediately, Play }, Command { 4500, select(2) }, Command { Immediately, Play } },
          7500, soundsEvery(2, 3000, 2000), { gosSoundWithin(ClipGoMedianMs, ClipGoSlowestMs, 3) } },

        // Cue 1 is fired without being prepared ahead (far from the armed cue, selected right
        // before its GO), so it sounds a while after the GO; its follow-on still comes 500 ms after
        // its end, since its schedule begins where its sound does.
        { "Play Next after a cue fired unarmed", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              QJsonArray cues;
              for (int i = 0; i < 4; ++i)
                  cues.append(ShowSession::cue(tone(f, 1, QStringLiteral("far%1.wav").arg(i)), 1000));
              cues.append(ShowSession::cue(tone(f, 2), 2000, { { "endAction", "Play Next" }, { "postWaitMs", 500 } }));
              cues.append(ShowSession::cue(tone(f, 1, QStringLiteral("follow.wav")), 1000));
              return cues;
          },
          { Command { 0, select(4) }, Command { Immediately, Play } }, 4500, { { 0, 2000, 0 }, { 2500, 1000, 15 } },
          {} },

        { "a film sought a second after its GO, under load", PrivateSoundServer::EightChannelSink, 8, { 0, 1 },
          [](const QString& f) {
              const QString film = GeneratedMedia::noiseFilm(f, QStringLiteral("film.mkv"), 1920, 1080, 10, FilmPeak);
              const QString device = ShowSession::deviceOf(PrivateSoundServer::EightChannelSink);
              return film.isEmpty() ? QJsonArray()
                                    : QJsonArray { ShowSession::cue(film, 10000, { { "audioDevice", device },
                                                                                   { "audioChannelMap", QJsonArray { 1, 2 } } }) };
          },
          filmSoughtWhilePrepared(), 16000, {}, { soundsThroughout(7500, 300) }, true },

        { "still's duration", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = GeneratedMedia::still(f, QStringLiteral("still.png"));
              const QJsonObject track { { "id", "{5d1e7a3c-2b4f-4e8a-9c6d-7f0a1b2c3d4e}" }, { "kind", "video" }, { "mediaPath", "still.png" },
                                        { "imageDurationMs", 2000 }, { "settings", QJsonObject() } };
              return QJsonArray { ShowSession::cue(file, 2000, { { "imageDurationMs", 2000 }, { "mediaTracks", QJsonArray { track } } }) };
          },
          cmd({ { 0, Play } }), 3500, {},
          { stillLasts(2000, 40) } },

        { "stop in mid-cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 6), 6000) }; },
          cmd({ { 0, Play }, { 2000, Stop } }), 4000, {},
          { stopsSound(1, 200), responsive(1, 1500) } },

        { "stop at the end", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 2), 2000) }; },
          cmd({ { 0, Play } }), 4000, { { 0, 2000, 0 } },
          { responsive(-1, 1000) } },

        // timeline editor: a track fade as the timeline dialog saves it, heard along its curve
        { "track fade out from the timeline", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) {
              const QString file = tone(f, 3);
              const QJsonObject fade { { "settings", QJsonObject { { "fadeOutMs", 1000 } } } };
              return QJsonArray { ShowSession::cue(file, 3000, { { "mediaTracks", QJsonArray { audioTrack(file, 3000, fade) } } }) };
          },
          cmd({ { 0, Play } }), 4000, {},
          { levelAt(1500, 1900, ToneDb, 0.5), levelAt(2230, 2270, ToneDb + PcmRecording::toDb(0.75), 0.5),
            levelAt(2480, 2520, ToneDb + PcmRecording::toDb(0.5), 0.5), levelAt(2630, 2670, ToneDb + PcmRecording::toDb(0.35), 0.5) } },

        // --- pause, resume and seek ---
        // Three 1.5 s tones chained 500 ms apart, paused in the second and in the third: each
        // tone sounds its whole length across its pause, and every edge fades.
        { "pause and resume in a Play Next chain", PrivateSoundServer::StereoSink, 2, {},
          threeChainedTones, pausedInTwoTones(), 9000,
          { { 0, 1500, 0 }, { 2000, 495, 10, 40 }, { 3990, 1010, 40, 40 }, { 5500, 495, 40, 40 }, { 6990, 1010, 40, 40 } },
          { pauseEdges({ 1, 3 }, { 2, 4 }, PauseEdgeMs), heardLength(0, 1, 1500, 1), heardLength(1, 2, 1500, 1),
            heardLength(3, 2, 1500, 1), seamless(1.5) } },

        // The old position sounds until the new one takes over, crossfaded: no hole, no click.
        { "seek in mid-cue", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return QJsonArray { ShowSession::cue(tone(f, 6), 6000) }; },
          cmd({ { 0, Play }, { 1000, { { "action", "seek" }, { "positionMs", 3000 } } } }), 6000, { soughtSound(4000) },
          { seamless(1.5, true, EqualPowerCoherentBoostDb), seekJoins(1, 1.5) } },

        // Sought while it fades in, the loop's second pass goes on fading in where it was: the
        // crossfade keeps its equal-power sum.
        { "seek inside a loop crossfade", PrivateSoundServer::StereoSink, 2, {},
          crossfadedLoop, cmd({ { 0, Play }, { 1750, { { "action", "seek" }, { "positionMs", 1000 } } } }), 6000,
          { soughtSound(4250) }, { soughtCrossfade(1.5, EqualPowerCoherentBoostDb), seekJoins(1, 1.5) } },

        { "seek past a loop's crossfade point", PrivateSoundServer::StereoSink, 2, {},
          crossfadedLoop, seekPastTheCrossfadePoint(), 6000, { soughtSound(4000) }, bothPassesTakeOver() },
        { "seek past a loop's crossfade point, clip with picture", PrivateSoundServer::StereoSink, 2, {},
          crossfadedClipLoop, seekPastTheCrossfadePoint(), 6000, { soughtSound(4000) }, bothPassesTakeOver() },
        { "seek past a loop's crossfade point, track cue", PrivateSoundServer::StereoSink, 2, {},
          crossfadedTrackLoop, seekPastTheCrossfadePoint(), 6000, { soughtSound(4000) }, bothPassesTakeOver() },

        // --- seams at 44.1 kHz; loops of very short sounds ---
        // The loop and seam rows again on a card that runs at 44.1 kHz, whose own samples must
        // hold every seam as exactly as a 48 kHz card's.
        { "loop, four passes, at 44.1 kHz", PrivateSoundServer::Stereo44kSink, 2, {},
          [](const QString& f) { return on44k(fourLoopsOfOneSecond(f)); },
          cmd({ { 0, Play } }), 5500, { { 0, 4000, 0 } },
          { seamless(1.5, true) } },

        { "loop, four passes crossfaded by 200 ms, at 44.1 kHz", PrivateSoundServer::Stereo44kSink, 2, {},
          [](const QString& f) { return on44k(fourLoopsOfOneSecond(f, CrossfadeOf200Ms)); },
          cmd({ { 0, Play } }), 5000, { { 0, 3400, 0 } },
          { seamless(1.5, true, EqualPowerCoherentBoostDb) } },

        { "loop of a short sound, eight passes, at 44.1 kHz", PrivateSoundServer::Stereo44kSink, 2, {},
          [](const QString& f) { return on44k(eightLoopsOf(f, QStringLiteral("short.wav"), 660, 200)); },
          cmd({ { 0, Play } }), 3000, { { 0, 1600, 0 } }, eightSeamlessPasses(200) },

        { "loop of a short sound fired unarmed, eight passes, at 44.1 kHz", PrivateSoundServer::Stereo44kSink, 2, {},
          [](const QString& f) { return on44k(eightLoopsFiredUnarmed(f, QStringLiteral("short.wav"), 660, 200)); },
          SelectSecondAndPlay, 3000, { { 0, 1600, 0 } }, eightSeamlessPasses(200) },

        // Shorter than a decoder's start, and than the cards' hand-over lead: several passes are
        // under way at once.
        { "loop of a 0.05 s sound, eight passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return eightLoopsOf(f, QStringLiteral("shortest.wav"), 1000, 50); },
          cmd({ { 0, Play } }), 1500, { { 0, 400, 0 } }, eightSeamlessPasses(50) },

        { "loop of a 0.1 s sound fired unarmed, eight passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return eightLoopsFiredUnarmed(f, QStringLiteral("shorter.wav"), 1000, 100); },
          SelectSecondAndPlay, 2000, { { 0, 800, 0 } }, eightSeamlessPasses(100) },

        { "loop of a 0.05 s sound fired unarmed, eight passes", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return eightLoopsFiredUnarmed(f, QStringLiteral("shortest.wav"), 1000, 50); },
          SelectSecondAndPlay, 1500, { { 0, 400, 0 } }, eightSeamlessPasses(50) },

        { "loop of a 0.1 s sound, eight passes, at 44.1 kHz", PrivateSoundServer::Stereo44kSink, 2, {},
          [](const QString& f) { return on44k(eightLoopsOf(f, QStringLiteral("shorter.wav"), 1000, 100)); },
          cmd({ { 0, Play } }), 2000, { { 0, 800, 0 } }, eightSeamlessPasses(100) },

        { "loop of a 0.05 s sound, eight passes, at 44.1 kHz", PrivateSoundServer::Stereo44kSink, 2, {},
          [](const QString& f) { return on44k(eightLoopsOf(f, QStringLiteral("shortest.wav"), 1000, 50)); },
          cmd({ { 0, Play } }), 1500, { { 0, 400, 0 } }, eightSeamlessPasses(50) },

        // --- seams and feed under load ---
        // Two busy threads per processor beside the show: every seam keeps its sample, and the
        // cards never run dry. The sound server's main thread passes on every request of the
        // card's thread and every block of ours, at normal priority (only the card's thread is
        // real-time there, as on a real card): beside the busy threads it waits for a processor,
        // mostly 5 to 10 ms, now and then 40 ms or more, and the card can run dry while the show
        // has every sample ready. Such a take is played again as in every row; a show that
        // starves its cards fails both.
        { "loop, six passes, two busy threads per processor", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return sixLoopsOf(f, {}); },
          cmd({ { 0, Play } }), 7500, { { 0, 6000, 0 } },
          { seamless(1.5, true), cardsKeptFed() }, true, nullptr, 2 },

        { "loop, six passes crossfaded by 200 ms, two busy threads per processor", PrivateSoundServer::StereoSink, 2, {},
          [](const QString& f) { return sixLoopsOf(f, { { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 200 } }); },
          cmd({ { 0, Play } }), 7000, { { 0, 5000, 0 } },
          { seamless(1.5, true, EqualPowerCoherentBoostDb), cardsKeptFed() }, true, nullptr, 2 },

        // --- a clip's sound does not wait for its picture ---
        { "clip with picture and sound fired unarmed beside a loop", PrivateSoundServer::EightChannelSink, 8, { 0, 1 },
          filmFarFromTheLoop, filmFiredUnarmedBesideLoop(), 21000, {},
          { gosSoundWithin(UnarmedFilmGoMedianMs, UnarmedFilmGoSlowestMs, 2) } },
    };
    return table;
}

// --- running one scenario ----------------------------------------------------------------------

void sendCommands(ShowSession& session, const QList<Command>& commands, qint64 goNs, QStringList& problems)
{
    for (const Command& command : commands) {
        if (command.atMs >= 0)
            MonotonicClock::sleepUntilNs(goNs + qint64(command.atMs) * 1000000);
        if (command.programHeldMs > 0) {
            session.holdProgram(command.programHeldMs);
            continue;
        }
        if (command.serverDownMs > 0) {
            QString error;
            if (!session.restartServer(command.serverDownMs, &error))
                problems << error;
            continue;
        }
        const ApiClient::Answer answer = session.command(command.body);
        if (answer.status != 200)
            problems << QStringLiteral("%1 answered %2 %3").arg(command.body.value("action").toString()).arg(answer.status)
                            .arg(answer.body.value("error").toString());
    }
}

QList<Heard> findSounds(const ShowSession& session, const QList<int>& channels, qint64 goNs)
{
    QList<Heard> heard;
    for (int take = 0; take < session.takes().size(); ++take) {
        const ShowSession::Take& recorded = session.takes()[take];
        const PcmRecording pcm = recorded.recording.only(channels);
        // A sound lasts what the sink played of it; when it began comes from the clock.
        for (const auto& range : pcm.segments(ThresholdDb, SplitMs)) {
            const double startMs = MonotonicClock::msBetween(goNs, recorded.frameNs(range.start));
            heard.append({ take, range, startMs, startMs + range.lengthMs() });
        }
    }
    return heard;
}

// A seek answered only about when the sound of its GO begins (a loaded machine answers late)
// lets the old position sound until the seek lands, at most the card's rewrite margin past the
// answer. Such a stretch is judged by the seek criteria, which hold it to that; it is not a
// sound of the timeline.
QList<Heard> withoutOldPositionBeforeSeeks(const Outcome& o)
{
    QList<QPair<double, double>> windows; // from the GO's sending to its seek's answer
    double goSentMs = qQNaN();
    const QList<ShowSession::SentCommand>& sent = o.session.commands();
    for (int i = 0; i < sent.size(); ++i) {
        const QString action = sent[i].body.value(QStringLiteral("action")).toString();
        if (action == QLatin1String("play"))
            goSentMs = o.commandMs(i);
        else if (action == QLatin1String("seek") && !std::isnan(goSentMs))
            windows.append({ goSentMs, o.answeredMs(i) });
    }
    QList<Heard> kept;
    for (const Heard& sound : o.heard) {
        const bool beforeItsSeek = std::any_of(windows.begin(), windows.end(), [&](const QPair<double, double>& window) {
            return sound.startMs >= window.first && sound.endMs <= window.second + SeekGraceMs;
        });
        if (!beforeItsSeek)
            kept.append(sound);
    }
    return kept;
}

QList<Verdict> timeline(const Outcome& o, const QList<Sound>& expected)
{
    QList<Verdict> verdicts;
    if (expected.isEmpty())
        return verdicts;
    verdicts.append({ "sounds heard", QString::number(o.heard.size()), QString::number(expected.size()), o.heard.size() == expected.size() });
    verdicts.append({ "first sound after GO", ms(o.onsetMs()), "<= 2000 ms", o.onsetMs() <= 2000 });
    for (int i = 0; i < std::min(o.heard.size(), expected.size()); ++i) {
        const double start = o.heard[i].startMs - o.onsetMs();
        const double length = o.heard[i].endMs - o.heard[i].startMs;
        if (i > 0)
            verdicts.append({ QStringLiteral("sound %1 starts").arg(i + 1), ms(start),
                              QStringLiteral("%1 ± %2").arg(ms(expected[i].startMs)).arg(ms(expected[i].startToleranceMs)),
                              std::abs(start - expected[i].startMs) <= expected[i].startToleranceMs });
        verdicts.append({ QStringLiteral("sound %1 lasts").arg(i + 1), ms(length),
                          QStringLiteral("%1 ± %2").arg(ms(expected[i].lengthMs)).arg(ms(expected[i].lengthToleranceMs)),
                          std::abs(length - expected[i].lengthMs) <= expected[i].lengthToleranceMs });
    }
    return verdicts;
}

} // namespace

class AudienceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scenario_data()
    {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < scenarios().size(); ++i)
            QTest::newRow(scenarios()[i].name) << int(i);
    }

    void scenario()
    {
        QFETCH(int, row);
        const Scenario& s = scenarios()[size_t(row)];
        if (s.knownFault)
            QSKIP(s.knownFault);
        Take take = play(s);
        QVERIFY2(take.error.isEmpty(), qPrintable(take.error));
        // A sound card that ran dry was not given its time by the machine: the program's own
        // log counts that. Such a take is played once more; the second must pass on its own.
        if (!take.failed.isEmpty() && take.underrun) {
            qWarning().noquote() << QStringLiteral("%1: failed (%2) with a sound card underrun; played again")
                                        .arg(QLatin1String(s.name), take.failed.join(QStringLiteral("; ")));
            take = play(s);
            QVERIFY2(take.error.isEmpty(), qPrintable(take.error));
        }
        QVERIFY2(take.failed.isEmpty(), qPrintable(take.failed.join(QStringLiteral("; "))));
    }

private:
    struct Take
    {
        QString error;      // the show could not be set up
        QStringList failed; // criteria the recording missed
        bool underrun = false;
    };

    // Plays one row's show, prints what it measured against what it expected.
    static Take play(const Scenario& s)
    {
        Take take;
        ShowSession session;
        const QJsonArray cues = s.cues(session.folder());
        if (cues.isEmpty()) {
            take.error = QStringLiteral("media could not be made");
            return take;
        }
        if (!session.open(QStringLiteral(LUMORIN_PROGRAM), cues, QString::fromLatin1(s.sink), s.channels, &take.error))
            return take;
        std::optional<BusyMachine> busy;
        if (s.busyMachine)
            busy.emplace(QThread::idealThreadCount() * s.busyPerProcessor);

        QStringList problems;
        const qint64 goNs = MonotonicClock::nowNs() + qint64(PreRollMs) * 1000000;
        sendCommands(session, s.commands, goNs, problems);
        MonotonicClock::sleepUntilNs(goNs + qint64(s.runMs) * 1000000);
        session.finish();

        Outcome outcome { session, s.analysed, goNs, {} };
        if (!session.commands().isEmpty())
            outcome.goNs = session.commands().first().answer.sentNs;
        outcome.heard = findSounds(session, s.analysed, outcome.goNs);
        outcome.heard = withoutOldPositionBeforeSeeks(outcome);

        QList<Verdict> verdicts = timeline(outcome, s.sounds);
        for (const Criterion& criterion : s.criteria)
            verdicts += criterion(outcome);
        verdicts += survives(1000)(outcome);
        for (const QString& problem : problems)
            verdicts.append({ "command", problem, "answered 200", false });

        qInfo().noquote() << QStringLiteral("== %1").arg(QLatin1String(s.name));
        for (const Verdict& v : verdicts) {
            const char* mark = v.ok ? "ok  " : "FAIL";
            qInfo().noquote() << QStringLiteral("  %1 %2: measured %3, expected %4").arg(QLatin1String(mark), v.what, v.measured, v.expected);
            if (!v.ok)
                take.failed << v.what;
        }
        QStringList heard;
        for (const Heard& h : outcome.heard)
            heard << QStringLiteral("[%1 .. %2]").arg(h.startMs, 0, 'f', 1).arg(h.endMs, 0, 'f', 1);
        qInfo().noquote() << QStringLiteral("  sounds after GO (ms): %1").arg(heard.join(QLatin1Char(' ')));
        if (!take.failed.isEmpty())
            qInfo().noquote() << QStringLiteral("  program log (end):\n%1").arg(session.programLog().right(1500));
        static const QRegularExpression underruns(QStringLiteral("underruns [1-9]"));
        take.underrun = session.programLog().contains(underruns);
        return take;
    }
};

QTEST_GUILESS_MAIN(AudienceTest)
#include "audience_test.moc"
