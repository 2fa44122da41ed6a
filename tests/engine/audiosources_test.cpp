/*
 * Checks when the engine takes a cue's sound away from its player into its own routing, and how it
 * describes the player's sound for embedding. Rows of JSON cues go through object() into a fresh
 * Engine; configureAudioRouting is then judged by its result, the routing's active state and
 * lastError, while embeddedAudioSources is compared with a whole expected array. The null sink and
 * the generated tone must exist before any row runs, which initTestCase verifies. The tone is
 * loaded into a real player only where a duration is needed.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "../output/nullsinks.h"
#include "app/i18n.h"
#include "mediafixtures.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Cue texts name the eight-channel test card as "$NULL8" and a card that does not exist as
// "$GONE"; both become the lower-case hexadecimal id text that cues store.
QJsonObject object(QByteArray json)
{
    // The replacement runs on the raw text before parsing, so a placeholder may stand anywhere in
    // a row. Text that is not valid JSON becomes an empty object without a complaint, so a typing
    // error in a row shows up only as an unexpected result.
    json.replace("$NULL8", NullSinks::cueDevice("lumorin_null8").toLatin1());
    json.replace("$GONE", NullSinks::cueDevice("lumorin_nowhere").toLatin1());
    return QJsonDocument::fromJson(json).object();
}

// The tests pass these texts through I18n::ui before comparing them with lastError, so they are
// the lookup texts and need not be in the test's language.
const QString SameDevice = QStringLiteral("Kanalrouting benötigt dasselbe Audiogerät für alle Spuren");
const QString UnavailableOutput = QStringLiteral("Gewählter Soundkarten-Ausgang ist nicht verfügbar (48 kHz)");
const QString UnknownDevice = QStringLiteral("Configured audio device unavailable");

} // namespace

// Each test function makes its own Engine, so no routing or error carries over from row to row;
// the tone file is all they share.
class AudioSourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void configureAudioRouting_data();
    void configureAudioRouting();
    void externalAudio_data();
    void externalAudio();
    void noActiveCueHasNoSources();
    void playerSource_data();
    void playerSource();
    void silentPlayerHasNoSource();

private:
    QTemporaryDir media;
    QString tone;
};

void AudioSourcesTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    // Without the card the $NULL8 rows would fail with misleading errors, so the whole run ends
    // here with a hint instead.
    QVERIFY2(!NullSinks::eightChannels().isNull(), "the null sink lumorin_null8 is missing: run through scripts/inside/test.sh");
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 3);
    QVERIFY(!tone.isEmpty());
}

// An empty error means that the call must succeed. Success and routing are separate: a row may
// play with routed false, which leaves the sound on the player. An outputChannels of 0 means that
// the channel count is not checked.
void AudioSourcesTest::configureAudioRouting_data()
{
    QTest::addColumn<QByteArray>("cue");
    QTest::addColumn<QByteArray>("outputs");
    QTest::addColumn<bool>("routed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("outputChannels");

    const QByteArray none("[]");
    QTest::newRow("plain stereo plays on the player") << QByteArray(R"({"audioMode": "Stereo"})") << none << false << QString() << 0;
    QTest::newRow("mono") << QByteArray(R"({"audioMode": "Mono"})") << none << true << QString() << 0;
    QTest::newRow("swapped channels") << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [2, 1]})") << none << true << QString() << 0;
    QTest::newRow("5.1") << QByteArray(R"({"audioMode": "5.1"})") << none << true << QString() << 0;
    // The cue uses two channels, but the routing is expected to report all 8 of the card.
    QTest::newRow("channels 3 and 4 of the eight-channel card")
        << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [3, 4], "audioDevice": "$NULL8"})") << none << true << QString() << 8;
    // Channel 40 does not exist on a card with 8, so the call is refused instead of playing
    // channel 3 alone.
    QTest::newRow("beyond the eight-channel card")
        << QByteArray(R"({"audioMode": "Stereo", "audioChannelMap": [3, 40], "audioDevice": "$NULL8"})") << none << false << UnavailableOutput << 0;
    QTest::newRow("effects") << QByteArray(R"({"audioEffects": [{"type": "gain"}]})") << none << true << QString() << 0;
    QTest::newRow("runtime fade in") << QByteArray(R"({"runtimeFadeInMs": 500})") << none << true << QString() << 0;
    QTest::newRow("runtime fade out") << QByteArray(R"({"runtimeFadeOutMs": 500})") << none << true << QString() << 0;
    QTest::newRow("runtime crossfade") << QByteArray(R"({"runtimeCrossfade": true})") << none << true << QString() << 0;
    // The text "500" is not taken as a number, so it counts as no fade and the plain player path
    // stays in use.
    QTest::newRow("a runtime fade that is no number") << QByteArray(R"({"runtimeFadeInMs": "500"})") << none << false << QString() << 0;
    QTest::newRow("two tracks on one device")
        << QByteArray(R"({"mediaTracks": [{"kind": "audio"}, {"kind": "audio"}]})") << none << true << QString() << 0;
    // Tracks on different cards are accepted while nothing needs routing. The next row adds an
    // effect to the same tracks, and that turns the split into an error.
    QTest::newRow("two tracks on two devices")
        << QByteArray(R"({"mediaTracks": [{"kind": "audio", "audioDevice": "$NULL8"}, {"kind": "audio"}]})") << none << false << QString() << 0;
    QTest::newRow("two devices and effects")
        << QByteArray(R"({"audioEffects": [{"type": "gain"}], "mediaTracks": [{"kind": "audio", "audioDevice": "$NULL8"}, {"kind": "audio"}]})")
        << none << false << SameDevice << 0;
    // The second track does not inherit the cue's card, so the tracks count as two devices. The
    // cue naming a card is enough to have that refused, even with no effects.
    QTest::newRow("a track without the cue's device")
        << QByteArray(R"({"audioDevice": "$NULL8", "mediaTracks": [{"kind": "audio", "audioDevice": "$NULL8"}, {"kind": "audio"}]})")
        << none << false << SameDevice << 0;
    // Mono alone would start the routing, but a track list without audio leaves nothing to route.
    QTest::newRow("only video tracks") << QByteArray(R"({"audioMode": "Mono", "mediaTracks": [{"kind": "video"}]})") << none << false << QString() << 0;
    // Mono needs the routing, so the card is looked up and its absence is an error. The next row
    // needs no routing and plays although it names the same card.
    QTest::newRow("an unknown card") << QByteArray(R"({"audioMode": "Mono", "audioDevice": "$GONE"})") << none << false << UnknownDevice << 0;
    QTest::newRow("an unknown card that is not needed") << QByteArray(R"({"audioDevice": "$GONE"})") << none << false << QString() << 0;

    // With the sound embedded in the output and no local mirror, even a Mono cue opens no local
    // routing. The rows below change one condition each: another output id, a local mirror, or the
    // kind Monitor, for which embeddedAudio makes no difference.
    const QByteArray ndi(R"([{"id": "o1", "kind": "NDI", "embeddedAudio": true, "localAudioMirror": false}])");
    QTest::newRow("audio embedded into an NDI output") << QByteArray(R"({"audioMode": "Mono", "outputId": "o1"})") << ndi << false << QString() << 0;
    QTest::newRow("another output") << QByteArray(R"({"audioMode": "Mono", "outputId": "o2"})") << ndi << true << QString() << 0;
    QTest::newRow("embedded audio mirrored locally") << QByteArray(R"({"audioMode": "Mono", "outputId": "o1"})")
        << QByteArray(R"([{"id": "o1", "kind": "DeckLink", "embeddedAudio": true, "localAudioMirror": true}])") << true << QString() << 0;
    QTest::newRow("a monitor output") << QByteArray(R"({"audioMode": "Mono", "outputId": "o1"})")
        << QByteArray(R"([{"id": "o1", "kind": "Monitor", "embeddedAudio": true}])") << true << QString() << 0;
}

void AudioSourcesTest::configureAudioRouting()
{
    QFETCH(QByteArray, cue);
    QFETCH(QByteArray, outputs);
    QFETCH(bool, routed);
    QFETCH(QString, error);
    QFETCH(int, outputChannels);

    Engine engine;
    // The outputs must be in the project before the call, since the decision depends on the one
    // whose id the cue names.
    engine.project.insert(QStringLiteral("outputs"), QJsonDocument::fromJson(outputs).array());
    QSignalSpy changed(&engine, &Engine::changed);
    const bool played = engine.configureAudioRouting(object(cue));
    QCOMPARE(played, error.isEmpty());
    QCOMPARE(engine.audioRouting.active(), routed);
    // A refusal must be announced exactly once; the routing was already checked above, so the row
    // ends here.
    if (!played) {
        QCOMPARE(engine.lastError, I18n::ui(error));
        QCOMPARE(changed.count(), 1);
        return;
    }
    QVERIFY2(engine.lastError.isEmpty(), qPrintable(engine.lastError));
    if (outputChannels > 0)
        QCOMPARE(engine.audioRouting.statistics().value("outputChannels").toInt(), outputChannels);
}

// Entries of the map may be whole numbers from 0 to 8, where 0 silences a channel. 9, 1.5 and the
// text "1" each make the whole map invalid.
void AudioSourcesTest::externalAudio_data()
{
    QTest::addColumn<QByteArray>("cue");
    QTest::addColumn<bool>("played");

    QTest::newRow("the plain map") << QByteArray(R"({"audioMode": "Stereo"})") << true;
    QTest::newRow("a silent channel") << QByteArray(R"({"audioChannelMap": [0, 2]})") << true;
    QTest::newRow("channel 8") << QByteArray(R"({"audioChannelMap": [8, 1]})") << true;
    QTest::newRow("channel 9") << QByteArray(R"({"audioChannelMap": [1, 9]})") << false;
    QTest::newRow("a fraction") << QByteArray(R"({"audioChannelMap": [1.5, 2]})") << false;
    QTest::newRow("a text") << QByteArray(R"({"audioChannelMap": ["1", 2]})") << false;
}

// With the engine's audio going to external outputs only, the cue's map is checked and the
// sound card is let go; a bad map leaves the routing as it was.
void AudioSourcesTest::externalAudio()
{
    QFETCH(QByteArray, cue);
    QFETCH(bool, played);

    Engine engine;
    // Starts the routing first, so that the second call has something to release or to leave
    // alone.
    QVERIFY(engine.configureAudioRouting(object(R"({"audioMode": "Mono"})")));
    QVERIFY(engine.audioRouting.active());
    engine.externalAudio = true;
    QCOMPARE(engine.configureAudioRouting(object(cue)), played);
    // A good map releases the routing and a bad one keeps it active, so the expected state is the
    // opposite of played.
    QCOMPARE(engine.audioRouting.active(), !played);
    QCOMPARE(engine.lastError, played ? QString() : I18n::ui(UnavailableOutput));
}

void AudioSourcesTest::noActiveCueHasNoSources()
{
    Engine engine;
    engine.cues = QJsonArray { object(R"({"id": "c1"})") };
    QCOMPARE(engine.embeddedAudioSources(), QJsonArray());
    // With a single cue the only valid index is 0, so 1 tests the bound; the check before it
    // covers an engine in which no cue was made active.
    engine.activeIndex = 1;
    QCOMPARE(engine.embeddedAudioSources(), QJsonArray());
}

void AudioSourcesTest::playerSource_data()
{
    // "$DURATION" stands for the player's duration of the three-second tone.
    QTest::addColumn<QByteArray>("cue");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QByteArray>("expected");

    // Both out points are 0, which means up to the end of the file and not an empty range.
    QTest::newRow("the whole file")
        << QByteArray(R"({"outMs": 0, "timelineOutMs": 0})") << false
        << QByteArray(R"({"id": "main", "settings": {"outMs": $DURATION}, "runtimeStartMs": 0, "runtimeEndMs": $DURATION})");
    // The timeline shortens only runtimeEndMs; settings.outMs still gives the full duration.
    QTest::newRow("a shorter timeline")
        << QByteArray(R"({"timelineOutMs": 1000})") << false
        << QByteArray(R"({"id": "main", "settings": {"outMs": $DURATION}, "runtimeStartMs": 0, "runtimeEndMs": 1000})");
    // The range is the overlap of both pairs: it starts at the later of 200 and 100 and ends at
    // the earlier of 2000 and 2500.
    QTest::newRow("in and out points")
        << QByteArray(R"({"inMs": 200, "outMs": 2000, "timelineInMs": 100, "timelineOutMs": 2500})") << false
        << QByteArray(R"({"id": "main", "settings": {"inMs": 200, "outMs": 2000}, "runtimeStartMs": 200, "runtimeEndMs": 2000})");
    // The audio track's inMs of 50 replaces the cue's 200 in the settings, while runtimeStartMs
    // stays at the cue's 200.
    QTest::newRow("the cue's audio settings, effects and runtime fades")
        << QByteArray(R"({"inMs": 200, "tracks": {"audio": {"inMs": 50, "fadeInMs": 30}}, "audioEffects": [{"type": "gain"}],
                        "runtimeFadeInMs": 100})") << false
        << QByteArray(R"({"id": "main", "settings": {"inMs": 50, "fadeInMs": 30, "outMs": $DURATION}, "audioEffects": [{"type": "gain"}],
                        "runtimeFadeInMs": 100, "runtimeStartMs": 200, "runtimeEndMs": $DURATION})");
    // With a proxy playing, the audio track's fade is dropped and the settings carry the cue's own
    // inMs.
    QTest::newRow("a proxy file ignores the audio settings")
        << QByteArray(R"({"inMs": 200, "tracks": {"audio": {"fadeInMs": 30}}})") << true
        << QByteArray(R"({"id": "main", "settings": {"inMs": 200, "outMs": $DURATION}, "runtimeStartMs": 200, "runtimeEndMs": $DURATION})");
}

void AudioSourcesTest::playerSource()
{
    QFETCH(QByteArray, cue);
    QFETCH(bool, proxy);
    QFETCH(QByteArray, expected);

    Engine engine;
    engine.cues = QJsonArray { object(cue) };
    engine.activeIndex = 0;
    engine.playingProxy = proxy;
    engine.player.setSource(QUrl::fromLocalFile(tone));
    // The player loads the file asynchronously, so its audio and duration are known only after
    // events have run.
    QTRY_VERIFY_WITH_TIMEOUT(engine.player.hasAudio() && engine.player.duration() > 0, 60000);
    // The player's own figure goes into the expected text, because it need not be exactly 3000;
    // the check below only makes sure that it is close to the tone's length.
    const QByteArray duration = QByteArray::number(engine.player.duration());
    QVERIFY(engine.player.duration() > 2500);
    const QJsonArray wanted { QJsonDocument::fromJson(expected.replace("$DURATION", duration)).object() };
    QCOMPARE(engine.embeddedAudioSources(), wanted);
}

// Here the cue is active, unlike in noActiveCueHasNoSources, but the player has no file and
// therefore no audio to offer.
void AudioSourcesTest::silentPlayerHasNoSource()
{
    Engine engine;
    engine.cues = QJsonArray { object(R"({"id": "c1"})") };
    engine.activeIndex = 0;
    QCOMPARE(engine.embeddedAudioSources(), QJsonArray());
}

LUMORIN_TEST_MAIN(AudioSourcesTest)
#include "audiosources_test.moc"
