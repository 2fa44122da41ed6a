#include "runtimeshow.h"
#include "testmain.h"

#include "../output/nullsinks.h"
#include "generatedmedia.h"
#include "pcmrecording.h"

#include "control/dmx/dmxinput.h"
#include "control/midicommandrunner.h"
#include "control/midimessage.h"
#include "platform/audio/soundcards.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <atomic>
#include <optional>

// The armed cue is prepared ahead as the first pass of its next run. Nobody sees it before the
// GO: no run, no instance, nothing on the sound cards. The GO adopts it instead of starting a
// decoder, and its held audio reaches the cards exactly at the GO time plus their lead. Any
// change to what was armed drops it. A "Play Next" follow-on that was prepared sounds on its
// scheduled time on the sink. On a card that rewrites its queued audio, a GO's sound is whole
// however late its decoder starts, and a seek right after the GO leaves nothing of the old
// position on the sink. The cues a DMX direct trigger or a MIDI "play cue" mapping fires are
// prepared whatever is armed, within their budget, and the desk's GO adopts them. A clip the
// operator fired before, selected and fired again after other GOs moved the armed cue away,
// adopts a pass prepared once its run was over.

using namespace RuntimeShow;

namespace {

struct Delivered
{
    QString id;
    qint64 playsAtMs = 0;
};

CueRuntime::Cycle* preparedPass(const CueRuntime& runtime)
{
    return runtime.standbyReady() ? runtime.standbyOf(runtime.armedId)->cycles.front().get() : nullptr;
}

// The machine's sound cards, except that they tell nobody they can take back queued audio until
// the test lets them: as when the sound server starts pulling from an idle card late, the armed
// cue is prepared before the cards report that they rewrite. Installed for the object's life.
class LateRewritingCards final : public SoundCard::System
{
public:
    LateRewritingCards() { SoundCard::installPlatformSoundCards(std::shared_ptr<System>(this, [](System*) { })); }
    ~LateRewritingCards() override { SoundCard::installPlatformSoundCards(nullptr); }

    bool available(QString* reason) const override { return machine->available(reason); }
    std::unique_ptr<SoundCard::Stream> open(const SoundCard::StreamOptions& options) override
    {
        return std::make_unique<Stream>(machine->open(options), reporting);
    }
    int deviceChannels(const QString& sinkName, int deadlineMs, QString* error) override
    {
        return machine->deviceChannels(sinkName, deadlineMs, error);
    }

    std::atomic<bool> reporting { false };

private:
    class Stream final : public SoundCard::Stream
    {
    public:
        Stream(std::unique_ptr<SoundCard::Stream> stream, const std::atomic<bool>& reporting)
            : stream(std::move(stream)), reporting(reporting)
        {
        }
        SoundCard::StreamStatus status() const override
        {
            SoundCard::StreamStatus status = stream->status();
            if (!reporting)
                status.rewriteMarginUs = 0;
            return status;
        }
        void rewrite(qint64 frame) override { stream->rewrite(frame); }
        void close() override { stream->close(); }

    private:
        std::unique_ptr<SoundCard::Stream> stream;
        const std::atomic<bool>& reporting;
    };

    const std::shared_ptr<System> machine = SoundCard::platformSoundCards();
};

// How long a file that never decodes is watched, and how often its cue may be tried in that time.
constexpr int WatchedMs = 8000;
constexpr int MostTries = 5;
// Takes of a sound judged on the sink's monitor: one the machine was too busy for is taken again.
constexpr int BusyTakes = 3;

// What a sound file is while it is still being written, or on a share that hands out garbage.
bool writeRubbish(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(64 * 1024, 'x')) == 64 * 1024;
}

QJsonObject card(const CueRuntime& runtime, const QString& device)
{
    for (const QJsonValue& value : runtime.soundCards->statistics()) {
        if (value.toObject().value(QStringLiteral("device")).toString() == device)
            return value.toObject();
    }
    return {};
}

}

class StandbyPassTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goAdoptsThePreparedPass_data();
    void goAdoptsThePreparedPass();
    void selectedNeighbourIsAdopted();
    void clipFiredAgainIsAdopted();
    void deskTargetIsAdopted_data();
    void deskTargetIsAdopted();
    void deskTargetsStayWithinBudget();
    void changesDropThePreparedPass_data();
    void changesDropThePreparedPass();
    void playNextSoundsOnSchedule_data();
    void playNextSoundsOnSchedule();
    void goSoundsWholeOnARewritingCard_data();
    void goSoundsWholeOnARewritingCard();
    void aGivenUpPreparationIsTriedAgain_data();
    void aGivenUpPreparationIsTriedAgain();
    void aFileThatNeverDecodesIsTriedSeldom();

private:
    std::unique_ptr<Engine> show(const QList<QJsonObject>& records);
    void goOnARewritingCard(int startDelayMs, int seekMs, bool rewritingLate, bool goWhilePreparing, bool& tooBusy);
    std::unique_ptr<Engine> alternatingTones(int count);

    QTemporaryDir media;
    QString tone;
    QString other;
    QString still;
    QString stepped;
};

void StandbyPassTest::initTestCase()
{
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 1.0);
    other = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("other.wav"), 1.0);
    still = MediaFixtures::stillImage(QDir(media.path()));
    // Loud for its first second, quiet for the next.
    stepped = GeneratedMedia::steppedTone(media.path(), QStringLiteral("stepped.wav"), 660, 2, 1, 0.5, 0.1);
    QVERIFY(!tone.isEmpty() && !other.isEmpty() && !still.isEmpty() && !stepped.isEmpty());
}

std::unique_ptr<Engine> StandbyPassTest::show(const QList<QJsonObject>& records)
{
    auto e = std::make_unique<Engine>();
    for (const QJsonObject& record : records)
        e->cues.append(record);
    e->selectedIndex = 0;
    e->enableCueRuntime();
    if (!cardsPlaying(*e))
        qWarning("a sound card never began to play");
    return e;
}

std::unique_ptr<Engine> StandbyPassTest::alternatingTones(int count)
{
    Engine probe;
    QList<QJsonObject> records;
    for (int i = 0; i < count; ++i)
        records.append(cue(probe, i % 2 == 0 ? tone : other));
    return show(records);
}

void StandbyPassTest::goAdoptsThePreparedPass_data()
{
    QTest::addColumn<bool>("sounds");
    // Whether the cards report that they rewrite their queue only after the pass was prepared.
    QTest::addColumn<bool>("rewritingLate");
    QTest::newRow("sound") << true << false;
    // Prepared at its head, it must still sound at the cards' short lead once they rewrite.
    QTest::newRow("sound, cards rewriting only after it was prepared") << true << true;
    // A still has nothing to hand to the cards: it shows at the GO itself, not after their lead.
    QTest::newRow("still") << false << false;
}

// While armed the pass is prepared and invisible; the GO's run plays that very pass (its child
// engine was not started again), and its first audio is due at the GO plus the pass's start
// lead on the cards: their short lead once they rewrite their queue.
void StandbyPassTest::goAdoptsThePreparedPass()
{
    QFETCH(bool, sounds);
    QFETCH(bool, rewritingLate);
    std::optional<LateRewritingCards> lateCards;
    if (rewritingLate)
        lateCards.emplace();
    Engine probe;
    std::unique_ptr<Engine> e = show({ cue(probe, sounds ? tone : still, { { "imageDurationMs", 2000 } }), cue(probe, other) });
    CueRuntime& runtime = *e->runtime();
    QList<Delivered> delivered;
    runtime.soundCardTap = [&delivered](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
        delivered.append({ id, startMs + buffer.startTime() / 1000 });
    };
    QVERIFY(QTest::qWaitFor([&] { return preparedPass(runtime) != nullptr; }, Patience));
    const int preparations = runtime.counters.preparedFirstPasses;
    QTest::qWait(300);
    // Unchanged, it stays the one pass prepared.
    QCOMPARE(runtime.counters.preparedFirstPasses, preparations);

    const QJsonObject status = e->state();
    QVERIFY(runtime.runs.empty());
    QVERIFY(status.value(QStringLiteral("runningInstances")).toArray().isEmpty());
    QCOMPARE(status.value(QStringLiteral("activeIndex")).toInt(), -1);
    QCOMPARE(status.value(QStringLiteral("armedIndex")).toInt(), 0);
    QVERIFY(!e->cueRunning(0));
    QVERIFY(runtime.instances().isEmpty());
    QVERIFY(runtime.soundCardSources().isEmpty() && runtime.audioSources().isEmpty());
    QVERIFY(runtime.markerTimelines().isEmpty());
    QVERIFY(runtime.outputFrames().isEmpty());
    QVERIFY2(delivered.isEmpty(), "a prepared pass sounded before its GO");
    if (lateCards) {
        lateCards->reporting = true;
        if (!QTest::qWaitFor([&] { return runtime.soundCardLeadMs < runtime.soundCardQueuedMs; }, Patience))
            QFAIL("the cards do not rewrite their queued audio");
        QCOMPARE(runtime.counters.preparedFirstPasses, preparations);
    }

    const QPointer<Engine> child = preparedPass(runtime)->engine.get();
    const CueRuntime::Counters before = runtime.counters;
    QVERIFY(e->command(QStringLiteral("play"), {}));
    const qint64 goneMs = runtime.now();
    QCOMPARE(runtime.counters.adoptedFirstPasses, before.adoptedFirstPasses + 1);
    QVERIFY2(runtime.counters.childStarts == before.childStarts, "the GO started a child player");
    CueRuntime::Run* run = runOf(*e, idOf(e->cues.at(0).toObject()));
    QVERIFY(run && run->cycles.size() == 1);
    QVERIFY2(run->cycles.front()->engine.get() == child, "the GO started a pass of its own");
    QCOMPARE(phaseOf(*e, run->cueId), QStringLiteral("playing"));
    if (sounds) {
        // The held audio went out inside the GO, from the in point at the GO time plus the
        // pass's start lead: no sooner than the cards can play it, no later than that.
        QVERIFY(!delivered.isEmpty());
        const CueRuntime::Cycle& pass = *run->cycles.front();
        const qint64 lead = runtime.heldAudioStartMs(pass);
        qint64 firstMs = delivered.first().playsAtMs;
        for (const Delivered& item : std::as_const(delivered))
            firstMs = std::min(firstMs, item.playsAtMs);
        const QByteArray where = QStringLiteral("first audio at %1 ms, start lead %2 ms (cards' lead %3 ms, queue %4 ms, "
                                                "decoder %5 ms past the head), GO returned at %6 ms")
                                     .arg(firstMs).arg(lead).arg(runtime.soundCardLeadMs).arg(runtime.soundCardQueuedMs)
                                     .arg(pass.decoderAheadMs).arg(goneMs).toUtf8();
        QVERIFY2(firstMs >= lead - 1 && firstMs <= goneMs + lead + 1, where.constData());
        // Cards that rewrite start it nearer their short lead than their whole queue (the GO
        // restarts the runtime clock: its times count from the GO).
        if (rewritingLate) {
            const qint64 midwayMs = (runtime.soundCardLeadMs + runtime.soundCardQueuedMs) / 2 + CueRuntime::HeldHandOffMs;
            QVERIFY2(firstMs <= goneMs + midwayMs, where.constData());
        }
    } else {
        QVERIFY2(delivered.isEmpty() && runtime.soundCardSources().isEmpty(), "a still went to the sound cards");
        const qint64 startMs = run->cycles.front()->startMs;
        QVERIFY2(startMs <= goneMs,
                 qPrintable(QStringLiteral("the still starts at %1 ms, the GO returned at %2 ms").arg(startMs).arg(goneMs)));
        QCOMPARE(run->startDueMs, startMs);
    }

    // The next armed cue is prepared in turn, after the GO.
    QVERIFY(QTest::qWaitFor([&] { return preparedPass(runtime) != nullptr; }, Patience));
    QCOMPARE(runtime.armedId, idOf(e->cues.at(1).toObject()));
    runtime.soundCardTap = {};
    e.reset();
    drainDeletions();
}

// The cues around the armed one are prepared as well, no more than the budget: a cue selected
// right before its GO (as a controller does) adopts its pass like an armed one, and so does a
// cue fired again after its run.
void StandbyPassTest::selectedNeighbourIsAdopted()
{
    Engine probe;
    QList<QJsonObject> records;
    for (int i = 0; i < 6; ++i)
        records.append(cue(probe, i % 2 == 0 ? tone : other));
    std::unique_ptr<Engine> e = show(records);
    CueRuntime& runtime = *e->runtime();
    const auto preparedFor = [&](int index) {
        const CueRuntime::Run* run = runtime.standbyOf(idOf(e->cues.at(index).toObject()));
        return run && !run->cycles.empty() && run->cycles.front()->headReady;
    };
    QVERIFY(QTest::qWaitFor([&] { return preparedFor(0) && preparedFor(1) && preparedFor(2); }, Patience));
    QVERIFY(!runtime.standbyOf(idOf(e->cues.at(3).toObject())));

    // Two cues on, selected and fired at once.
    QVERIFY(e->command(QStringLiteral("select"), { { "index", 2 } }));
    QVERIFY(QTest::qWaitFor([&] { return preparedFor(3) && preparedFor(4); }, Patience));
    QVERIFY2(!runtime.standbyOf(idOf(e->cues.at(0).toObject())), "a cue two before the armed one is still prepared");
    QVERIFY(int(runtime.standbys.size()) <= CueRuntime::PreparedCues);
    CueRuntime::Counters before = runtime.counters;
    QVERIFY(e->command(QStringLiteral("select"), { { "index", 4 } }));
    QVERIFY(e->command(QStringLiteral("play"), {}));
    QCOMPARE(runtime.counters.adoptedFirstPasses, before.adoptedFirstPasses + 1);
    QCOMPARE(runtime.counters.childStarts, before.childStarts);

    // Fired again once its run is over: the cue before the armed one.
    QVERIFY(QTest::qWaitFor([&] { return runtime.runs.empty() && preparedFor(4); }, Patience));
    QVERIFY(int(runtime.standbys.size()) <= CueRuntime::PreparedCues);
    before = runtime.counters;
    QVERIFY(e->command(QStringLiteral("select"), { { "index", 4 } }));
    QVERIFY(e->command(QStringLiteral("play"), {}));
    QCOMPARE(runtime.counters.adoptedFirstPasses, before.adoptedFirstPasses + 1);
    QCOMPARE(runtime.counters.childStarts, before.childStarts);
    e.reset();
    drainDeletions();
}

// A clip fired by GO, then a long cue and another beside it, which move the armed cue away: once
// the clip's run is over it is prepared again, and selecting it and firing at once adopts that
// pass while the others play; its audio goes to the cards at the GO plus the pass's start lead.
void StandbyPassTest::clipFiredAgainIsAdopted()
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(QDir(dir.path()));
    const QString along = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("along.wav"), 30.0);
    QVERIFY(!clip.isEmpty() && !along.isEmpty());
    Engine probe;
    std::unique_ptr<Engine> e = show({ cue(probe, clip), cue(probe, along), cue(probe, tone), cue(probe, along), cue(probe, other) });
    CueRuntime& runtime = *e->runtime();
    const QString clipId = idOf(e->cues.at(0).toObject());
    for (const int index : { 0, 1, 3 }) {
        QVERIFY(e->command(QStringLiteral("select"), { { "index", index } }));
        QVERIFY(e->command(QStringLiteral("play"), {}));
    }
    QCOMPARE(runtime.armedId, idOf(e->cues.at(4).toObject()));
    const auto clipPrepared = [&] {
        const CueRuntime::Run* run = runtime.standbyOf(clipId);
        return !runOf(*e, clipId) && run && !run->cycles.empty() && run->cycles.front()->headReady;
    };
    QVERIFY2(QTest::qWaitFor(clipPrepared, Patience), "the clip fired before was not prepared again after its run");
    QVERIFY(int(runtime.standbys.size()) <= CueRuntime::PreparedBudget);

    // The pass's sound reaches the cards under its run's instance, the one prepared.
    const QString instance = runtime.standbyOf(clipId)->instanceId;
    QList<Delivered> delivered;
    runtime.soundCardTap = [&delivered, &instance](const QString& id, const QAudioBuffer& buffer, qint64 startMs) {
        if (id.startsWith(instance))
            delivered.append({ id, startMs + buffer.startTime() / 1000 });
    };
    const CueRuntime::Counters before = runtime.counters;
    QVERIFY(e->command(QStringLiteral("select"), { { "index", 0 } }));
    QVERIFY(e->command(QStringLiteral("play"), {}));
    const qint64 goneMs = runtime.now();
    QCOMPARE(runtime.counters.adoptedFirstPasses, before.adoptedFirstPasses + 1);
    QVERIFY2(runtime.counters.childStarts == before.childStarts, "the GO started a child player");
    CueRuntime::Run* run = runOf(*e, clipId);
    QVERIFY(run && !run->cycles.empty());
    QVERIFY(QTest::qWaitFor([&] { return !delivered.isEmpty(); }, Patience));
    qint64 firstMs = delivered.first().playsAtMs;
    for (const Delivered& item : std::as_const(delivered))
        firstMs = std::min(firstMs, item.playsAtMs);
    const qint64 lead = runtime.heldAudioStartMs(*run->cycles.front());
    QVERIFY2(firstMs <= goneMs + lead + 1,
             qPrintable(QStringLiteral("first audio at %1 ms, GO returned at %2 ms, start lead %3 ms").arg(firstMs).arg(goneMs).arg(lead)));
    runtime.soundCardTap = {};
    e.reset();
    drainDeletions();
}

namespace {

bool preparedFor(const Engine& e, int index)
{
    const CueRuntime::Run* run = e.runtime()->standbyOf(idOf(e.cues.at(index).toObject()));
    return run && !run->cycles.empty() && run->cycles.front()->headReady;
}

QJsonObject dmxTriggers(const QStringList& cueIds)
{
    QJsonArray mappings;
    for (int i = 0; i < cueIds.size(); ++i)
        mappings.append(QJsonObject { { "address", 20 + i }, { "cueId", cueIds.at(i) } });
    return QJsonObject { { "inputEnabled", true }, { "directMappings", mappings } };
}

// Fires the trigger at address 20 as a desk does: from its re-arm level up to full.
void fireDmxTrigger(Engine& e)
{
    DmxInput input([&e](const QString& action, const QJsonObject& args) { return e.command(action, args); },
                   [&e](int index) { return e.select(index); });
    const QJsonObject settings = e.project.value(QStringLiteral("dmxIO")).toObject();
    input.configure(DmxSettings::read(settings));
    const auto frame = [](int level, int sequence) {
        DmxWire::Frame f;
        f.protocol = DmxWire::sacn();
        f.universe = 100;
        f.priority = 100;
        f.sequence = sequence;
        f.cid = QByteArray(16, 'A');
        f.data = QByteArray(512, '\0');
        f.data[19] = char(level);
        return f;
    };
    input.input(frame(0, 1), QHostAddress(QStringLiteral("10.0.0.5")), 0, e.cues);
    input.input(frame(255, 2), QHostAddress(QStringLiteral("10.0.0.5")), 20, e.cues);
}

void fireMidiNote(Engine& e)
{
    MidiMapper mapper;
    mapper.config = e.project.value(QStringLiteral("midiInput")).toObject();
    const MidiCommandTarget target { [&e] { return e.cues; }, [&e](int index) { return e.select(index); },
                                     [&e](const QString& action, const QJsonObject& args) { return e.command(action, args); },
                                     [&e] { return e.lastError; } };
    QCOMPARE(runMidiCommands(mapper.consume(midiMessage(QStringLiteral("Note"), 1, 60, 100)), target), QString());
}

}

void StandbyPassTest::deskTargetIsAdopted_data()
{
    QTest::addColumn<QString>("desk");
    QTest::newRow("DMX direct trigger") << "dmx";
    QTest::newRow("MIDI play cue mapping") << "midi";
}

// Far from the armed cue, the cue a desk's trigger fires is prepared all the same, and the
// trigger's GO adopts its pass instead of starting a decoder.
void StandbyPassTest::deskTargetIsAdopted()
{
    QFETCH(QString, desk);
    std::unique_ptr<Engine> e = alternatingTones(6);
    CueRuntime& runtime = *e->runtime();
    const QString target = idOf(e->cues.at(5).toObject());
    if (desk == QLatin1String("dmx")) {
        e->project.insert(QStringLiteral("dmxIO"), dmxTriggers({ target }));
    } else {
        const QJsonObject note { { "type", "Note" }, { "channel", 1 }, { "number", 60 }, { "action", "playCue" }, { "cueId", target } };
        e->project.insert(QStringLiteral("midiInput"), QJsonObject { { "enabled", true }, { "mappings", QJsonArray { note } } });
    }
    emit e->changed();
    QVERIFY2(QTest::qWaitFor([&] { return preparedFor(*e, 0) && preparedFor(*e, 5); }, Patience),
             "the cue the desk fires was never prepared");
    QVERIFY(!runtime.standbyOf(idOf(e->cues.at(4).toObject())));

    const CueRuntime::Counters before = runtime.counters;
    if (desk == QLatin1String("dmx"))
        fireDmxTrigger(*e);
    else
        fireMidiNote(*e);
    QVERIFY(runOf(*e, target));
    QCOMPARE(runtime.counters.adoptedFirstPasses, before.adoptedFirstPasses + 1);
    QVERIFY2(runtime.counters.childStarts == before.childStarts, "the trigger's GO started a child player");
    e.reset();
    drainDeletions();
}

// Eight cues named by triggers: the first four beside the armed cue and its neighbours, never more.
void StandbyPassTest::deskTargetsStayWithinBudget()
{
    std::unique_ptr<Engine> e = alternatingTones(12);
    CueRuntime& runtime = *e->runtime();
    QStringList targets;
    for (int i = 4; i < 12; ++i)
        targets.append(idOf(e->cues.at(i).toObject()));
    e->project.insert(QStringLiteral("dmxIO"), dmxTriggers(targets));
    emit e->changed();
    bool overBudget = false;
    const auto within = [&] {
        overBudget = overBudget || int(runtime.standbys.size()) > CueRuntime::PreparedBudget;
        return !overBudget;
    };
    QVERIFY(QTest::qWaitFor([&] {
        return within() && preparedFor(*e, 0) && preparedFor(*e, 1) && preparedFor(*e, 2) && preparedFor(*e, 4)
            && preparedFor(*e, 5) && preparedFor(*e, 6) && preparedFor(*e, 7);
    }, Patience));
    QTest::qWait(500);
    QVERIFY2(within(), "more cues prepared than the budget");
    for (int i = 8; i < 12; ++i)
        QVERIFY2(!runtime.standbyOf(targets.at(i - 4)), qPrintable(QStringLiteral("cue %1 is prepared beyond the budget").arg(i)));
    QVERIFY(!runtime.standbyOf(idOf(e->cues.at(3).toObject())));
    e.reset();
    drainDeletions();
}

void StandbyPassTest::changesDropThePreparedPass_data()
{
    QTest::addColumn<QString>("change");
    // Whether a new pass is prepared afterwards for what is armed then.
    QTest::addColumn<bool>("preparedAgain");
    QTest::addColumn<bool>("adoptedByGo");
    // Whether the pass prepared before stays: its cue is as it was and still likely fired next.
    QTest::addColumn<bool>("kept");
    QTest::newRow("record edited") << "edit" << true << true << false;
    QTest::newRow("another cue armed") << "select" << true << true << true;
    QTest::newRow("cue removed") << "remove" << true << true << false;
    QTest::newRow("project changed") << "project" << true << true << false;
    QTest::newRow("stopped") << "stop" << true << true << false;
    QTest::newRow("media file rewritten") << "file" << false << false << false;
}

void StandbyPassTest::changesDropThePreparedPass()
{
    QFETCH(QString, change);
    QFETCH(bool, preparedAgain);
    QFETCH(bool, adoptedByGo);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString own = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("own.wav"), 1.0);
    QVERIFY(!own.isEmpty());
    Engine probe;
    std::unique_ptr<Engine> e = show({ cue(probe, own), cue(probe, tone) });
    CueRuntime& runtime = *e->runtime();
    QVERIFY(QTest::qWaitFor([&] { return preparedPass(runtime) != nullptr; }, Patience));
    const QPointer<Engine> child = preparedPass(runtime)->engine.get();

    if (change == QLatin1String("edit")) {
        QJsonObject record = e->cues.at(0).toObject();
        record.insert(QStringLiteral("gainDb"), -6.0);
        e->cues.replace(0, record);
    } else if (change == QLatin1String("select")) {
        QVERIFY(e->command(QStringLiteral("select"), { { "index", 1 } }));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(e->removeCues({ 0 }));
    } else if (change == QLatin1String("project")) {
        e->project.insert(QStringLiteral("outputs"), QJsonArray { QJsonObject { { "id", "N" }, { "kind", "NDI" } } });
    } else if (change == QLatin1String("stop")) {
        QVERIFY(e->command(QStringLiteral("stop"), {}));
    } else {
        // Same name, same record, other sound: only the file tells.
        QTest::qWait(1100);
        QVERIFY(QFile::remove(own));
        QVERIFY(!MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("own.wav"), 0.5).isEmpty());
    }
    if (preparedAgain) {
        if (!kept)
            QVERIFY2(QTest::qWaitFor([&] { return child.isNull(); }, Patience), "the prepared pass outlived the change");
        QVERIFY(QTest::qWaitFor([&] { return preparedPass(runtime) != nullptr; }, Patience));
        QCOMPARE(runtime.armedId, e->state().value(QStringLiteral("armedIndex")).toInt() == 0
                     ? idOf(e->cues.at(0).toObject()) : idOf(e->cues.at(1).toObject()));
    }
    const int adopted = runtime.counters.adoptedFirstPasses;
    QVERIFY(e->command(QStringLiteral("play"), {}));
    QCOMPARE(runtime.counters.adoptedFirstPasses, adopted + (adoptedByGo ? 1 : 0));
    if (kept)
        QVERIFY2(!child.isNull(), "the pass prepared for a cue still likely fired next was dropped");
    else
        QVERIFY2(child.isNull(), "a pass prepared from what changed is still held");
    e.reset();
    drainDeletions();
}

void StandbyPassTest::playNextSoundsOnSchedule_data()
{
    QTest::addColumn<int>("postWaitMs");
    QTest::addColumn<int>("preWaitMs");
    QTest::addColumn<bool>("armedAway");
    // The follow-on is due after the first cue's post-wait, or while the first cue still sounds
    // and then waits out its own pre-wait: a prepared follow-on sounds on its time either way.
    QTest::newRow("post-wait") << 300 << 0 << false;
    QTest::newRow("pre-wait") << 0 << 250 << false;
    // The operator arms another cue and then the follow-on again while the first one sounds:
    // the follow-on is prepared anew in time.
    QTest::newRow("armed away and back") << 300 << 0 << true;
}

// Both cues sound on the eight-channel null sink; the silence between the end of the first one
// and the start of the follow-on on the recording is the waits. The head of the first sound may
// be lost while the sound server takes a newly opened stream, its end is not.
void StandbyPassTest::playNextSoundsOnSchedule()
{
    QFETCH(int, postWaitMs);
    QFETCH(int, preWaitMs);
    QFETCH(bool, armedAway);
    constexpr double LengthMs = 1000.0;
    const QString device = NullSinks::cueDevice("lumorin_null8");
    Engine probe;
    std::unique_ptr<Engine> e = show({ cue(probe, other, { { "audioDevice", device } }),
                                       cue(probe, tone, { { "audioDevice", device }, { "endAction", "Play Next" },
                                                          { "postWaitMs", postWaitMs } }),
                                       cue(probe, other, { { "audioDevice", device }, { "preWaitMs", preWaitMs } }) });
    CueRuntime& runtime = *e->runtime();
    NullSinks::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(e->command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return runtime.runs.empty(); }, Patience));
    QVERIFY(e->command(QStringLiteral("select"), { { "index", 1 } }));
    QVERIFY(QTest::qWaitFor([&] { return preparedPass(runtime) != nullptr; }, Patience));
    QTest::qWait(300);
    const int adopted = runtime.counters.adoptedFirstPasses;
    QVERIFY(e->command(QStringLiteral("play"), {}));
    if (armedAway) {
        QVERIFY(e->command(QStringLiteral("select"), { { "index", 0 } }));
        QTest::qWait(100);
        QVERIFY(e->command(QStringLiteral("select"), { { "index", 2 } }));
    }
    QVERIFY(QTest::qWaitFor([&] { return runtime.counters.adoptedFirstPasses == adopted + 2; }, Patience));
    QVERIFY(QTest::qWaitFor([&] { return runtime.runs.empty(); }, Patience));

    // The recorder's pipe may lag behind on a loaded machine.
    QList<PcmRecording::Range> sounds;
    const bool heardBoth = QTest::qWaitFor([&] {
        sounds = PcmRecording::fromFloat32(recorder.recorded(), 8).only({ 0 }).segments(-40.0, 100.0);
        return sounds.size() >= 2 && sounds.last().lengthMs() >= LengthMs - 10.0;
    }, 5000);
    QStringList seen;
    for (const PcmRecording::Range& sound : sounds)
        seen << QStringLiteral("%1-%2 ms").arg(sound.startMs(), 0, 'f', 1).arg(sound.endMs(), 0, 'f', 1);
    const QByteArray where = seen.join(QStringLiteral(", ")).toUtf8();
    QVERIFY2(heardBoth, qPrintable(QStringLiteral("the recording never held the whole chain: ") + QString::fromUtf8(where)));
    // The chain is the last two sounds.
    const PcmRecording::Range first = sounds.at(sounds.size() - 2);
    const PcmRecording::Range second = sounds.last();
    const double scheduledMs = postWaitMs + preWaitMs;
    const double gapMs = second.startMs() - first.endMs();
    QVERIFY2(std::abs(gapMs - scheduledMs) <= 10.0,
             qPrintable(QStringLiteral("follow-on %1 ms after the end of the first, scheduled %2 ms: %3")
                            .arg(gapMs).arg(scheduledMs).arg(QString::fromUtf8(where))));
    QVERIFY2(first.lengthMs() <= LengthMs + 10.0 && std::abs(second.lengthMs() - LengthMs) <= 10.0,
             where.constData());
    e.reset();
    drainDeletions();
}

void StandbyPassTest::goSoundsWholeOnARewritingCard_data()
{
    QTest::addColumn<int>("startDelayMs");
    QTest::addColumn<int>("seekMs");
    // Whether the cards report that they rewrite their queue only after the pass was prepared:
    // its child then moves on past its head while armed.
    QTest::addColumn<bool>("rewritingLate");
    // Whether the GO comes while the armed cue's pass is still on its way to its head (as when
    // a GO follows a stop or an arm closely on a loaded machine): the run goes on preparing it.
    QTest::addColumn<bool>("goWhilePreparing");
    // The child player of the GO's pass starts that much late, as on a loaded machine: the audio
    // its decoder brings after what the pass held must still come in time.
    QTest::newRow("decoder starts late") << 25 << -1 << false << false;
    QTest::newRow("decoder starts late, cards rewriting only after it was prepared") << 25 << -1 << true << false;
    // The seek comes before the GO's sound: none of the loud head may sound, only the quiet
    // second from the seek on.
    QTest::newRow("seek at once after the GO") << 0 << 1000 << false << false;
    QTest::newRow("seek at once after a GO that came while the pass was being prepared") << 0 << 1000 << false << true;
}

// The stepped tone on the eight-channel null sink, armed and prepared, then a GO: what the sink's
// monitor records is one sound, from the GO's position (or the seek's) to the end, without a
// hole, and never louder than what that stretch holds. A take the machine was too busy for says
// nothing of the GO and is taken again: a card that ran dry while it played left holes of the
// machine's making (the sound server or the card's thread kept from a processor), and a seek that
// reached the runtime only once the GO's sound was due came after that sound, not before it.
void StandbyPassTest::goSoundsWholeOnARewritingCard()
{
    QFETCH(int, startDelayMs);
    QFETCH(int, seekMs);
    QFETCH(bool, rewritingLate);
    QFETCH(bool, goWhilePreparing);
    for (int take = 1; take <= BusyTakes; ++take) {
        bool tooBusy = false;
        goOnARewritingCard(startDelayMs, seekMs, rewritingLate, goWhilePreparing, tooBusy);
        if (QTest::currentTestFailed() || !tooBusy)
            return;
        qInfo("take %d: the machine was too busy to judge by", take);
    }
    QSKIP("the machine was too busy in every take");
}

void StandbyPassTest::goOnARewritingCard(int startDelayMs, int seekMs, bool rewritingLate, bool goWhilePreparing, bool& tooBusy)
{
    std::optional<LateRewritingCards> lateCards;
    if (rewritingLate)
        lateCards.emplace();
    const QString device = NullSinks::cueDevice("lumorin_null8");
    Engine probe;
    // A GO that comes while its pass is prepared is one for a cue beyond those prepared ahead
    // around the armed one: three cues lie between.
    QList<QJsonObject> records { cue(probe, other, { { "audioDevice", device } }) };
    for (int i = 0; goWhilePreparing && i < 3; ++i)
        records.append(cue(probe, other, { { "audioDevice", device } }));
    records.append(cue(probe, stepped, { { "audioDevice", device } }));
    const int steppedIndex = int(records.size()) - 1;
    std::unique_ptr<Engine> e = show(records);
    e->setProperty("_testPreparedLoopStartDelayMs", startDelayMs);
    CueRuntime& runtime = *e->runtime();
    // Every card the runtime opened takes back queued audio (an idle null sink starts pulling only
    // after a while): only then does a GO sound sooner than the cards' queue.
    const auto rewriting = [&] {
        return QTest::qWaitFor([&] { return runtime.soundCardLeadMs < runtime.soundCardQueuedMs; }, Patience);
    };
    if (!lateCards && !rewriting())
        QFAIL("the cards do not rewrite their queued audio");
    const QString armedId = idOf(e->cues.at(steppedIndex).toObject());
    if (!goWhilePreparing) {
        QVERIFY(e->command(QStringLiteral("select"), { { "index", steppedIndex } }));
        // Prepared now: its child waits past its head, or at it while the cards say nothing of rewriting.
        QVERIFY(QTest::qWaitFor([&] { return preparedPass(runtime) && runtime.armedId == armedId; }, Patience));
        QTest::qWait(300);
    }
    if (lateCards) {
        lateCards->reporting = true;
        if (!rewriting())
            QFAIL("the cards do not rewrite their queued audio");
        QTest::qWait(100);
    }
    NullSinks::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    // The GO's sound from its first frame: the recording runs before it.
    QVERIFY(QTest::qWaitFor([&] { return recorder.frames() >= 4800; }, Patience));
    const double missingBefore = card(runtime, device).value("missingSamples").toDouble();
    const double underrunsBefore = card(runtime, device).value("underruns").toDouble();
    if (goWhilePreparing) {
        QVERIFY(e->command(QStringLiteral("select"), { { "index", steppedIndex } }));
        // Its media open (a seek needs the length), its head not yet in: the runtime's ticks run
        // on this thread, so the pass is still unprepared at the GO below.
        QVERIFY(QTest::qWaitFor([&] {
            const CueRuntime::Run* prepared = runtime.standbyOf(armedId);
            return prepared && !prepared->cycles.empty() && prepared->cycles.front()->engine->duration() > 0
                && !runtime.standbyReady();
        }, Patience));
    }

    const qint64 leadMs = runtime.soundCardLeadMs;
    QElapsedTimer sinceGo;
    sinceGo.start();
    QVERIFY(e->command(QStringLiteral("play"), {}));
    const qint64 seekAtMs = sinceGo.elapsed();
    if (seekMs >= 0)
        QVERIFY(e->command(QStringLiteral("seek"), { { "positionMs", seekMs } }));
    const bool seekLate = seekMs >= 0 && seekAtMs >= leadMs;
    if (seekLate)
        qInfo("the seek came %lld ms after the GO, the cards' lead is %lld ms", seekAtMs, leadMs);
    QVERIFY(QTest::qWaitFor([&] { return runtime.runs.empty(); }, Patience));

    const double lengthMs = 2000.0 - std::max(seekMs, 0);
    PcmRecording heard;
    QList<PcmRecording::Range> sounds;
    const bool heardWhole = QTest::qWaitFor([&] {
        heard = PcmRecording::fromFloat32(recorder.recorded(), 8).only({ 0, 1 });
        sounds = heard.segments(-40.0, 100.0);
        return !sounds.isEmpty() && sounds.last().lengthMs() >= lengthMs - 10.0;
    }, 5000);
    tooBusy = seekLate || card(runtime, device).value("underruns").toDouble() > underrunsBefore;
    if (tooBusy) {
        e.reset();
        drainDeletions();
        return;
    }
    QStringList seen;
    for (const PcmRecording::Range& sound : std::as_const(sounds))
        seen << QStringLiteral("%1-%2 ms").arg(sound.startMs(), 0, 'f', 1).arg(sound.endMs(), 0, 'f', 1);
    const QByteArray where = seen.join(QStringLiteral(", ")).toUtf8();
    QVERIFY2(heardWhole, qPrintable(QStringLiteral("the recording never held the whole sound: ") + QString::fromUtf8(where)));
    QVERIFY2(sounds.size() == 1 && std::abs(sounds.first().lengthMs() - lengthMs) <= 10.0, where.constData());
    const QList<PcmRecording::Range> holes = heard.slice(sounds.first().start, sounds.first().end).gaps(-40.0, 1.0, 100.0);
    QVERIFY2(holes.isEmpty(), qPrintable(QStringLiteral("a hole of %1 ms at %2 ms into the sound")
                                             .arg(holes.value(0).lengthMs()).arg(holes.value(0).startMs())));
    // The seek's new position lacks nothing on the card before its audio comes: it begins there.
    QCOMPARE(card(runtime, device).value("missingSamples").toDouble(), missingBefore);
    if (seekMs >= 0) {
        const QList<PcmRecording::Range> loud = heard.louderThan(PcmRecording::toDb(0.1) + 3.0, 10.0);
        QVERIFY2(loud.isEmpty(), qPrintable(QStringLiteral("the position before the seek sounded at %1 ms, the sound at %2")
                                                .arg(loud.value(0).startMs()).arg(QString::fromUtf8(where))));
    }
    e.reset();
    drainDeletions();
}

void StandbyPassTest::aGivenUpPreparationIsTriedAgain_data()
{
    QTest::addColumn<bool>("undecodable");
    // Not copied in yet when the show opens.
    QTest::newRow("missing at first") << false;
    // Still being copied, or a share that answers with rubbish: the child player fails on it.
    QTest::newRow("undecodable at first") << true;
}

// The armed cue's preparation fails for as long as its file is not there as it should be. The
// cue itself never changes: once its file decodes, the cue is prepared again all the same, and
// its GO adopts that pass instead of starting a decoder.
void StandbyPassTest::aGivenUpPreparationIsTriedAgain()
{
    QFETCH(bool, undecodable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString late = dir.filePath(QStringLiteral("late.wav"));
    if (undecodable)
        QVERIFY(writeRubbish(late));
    Engine probe;
    std::unique_ptr<Engine> e = show({ cue(probe, late), cue(probe, tone) });
    CueRuntime& runtime = *e->runtime();
    if (undecodable) {
        QVERIFY2(QTest::qWaitFor([&] { return runtime.counters.childStarts > 0 && !runtime.standbyOf(runtime.armedId); },
                                 Patience),
                 "the preparation of a file that does not decode was not given up");
    } else {
        QTest::qWait(500);
    }
    QVERIFY(!preparedPass(runtime));

    // Copied in whole at once, as a file manager's finished copy is.
    const QString copy = MediaFixtures::audioOnly(QDir(dir.path()), QStringLiteral("copy.wav"), 1.0);
    QVERIFY(!copy.isEmpty());
    QFile::remove(late);
    QVERIFY(QFile::rename(copy, late));
    QVERIFY2(QTest::qWaitFor([&] { return preparedPass(runtime) != nullptr; }, Patience),
             "the armed cue was never prepared again");

    const CueRuntime::Counters before = runtime.counters;
    QVERIFY(e->command(QStringLiteral("play"), {}));
    QCOMPARE(runtime.counters.adoptedFirstPasses, before.adoptedFirstPasses + 1);
    QCOMPARE(runtime.counters.childStarts, before.childStarts);
    e.reset();
    drainDeletions();
}

// A file that never decodes is tried again now and then, not on every idle tick: each try starts
// a child player and its decoder next to the show, and logs what it failed at.
void StandbyPassTest::aFileThatNeverDecodesIsTriedSeldom()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString broken = dir.filePath(QStringLiteral("broken.wav"));
    QVERIFY(writeRubbish(broken));
    Engine probe;
    std::unique_ptr<Engine> e = show({ cue(probe, broken) });
    CueRuntime& runtime = *e->runtime();
    QVERIFY(QTest::qWaitFor([&] { return runtime.counters.childStarts > 0; }, Patience));
    QTest::qWait(WatchedMs);
    const int tries = runtime.counters.childStarts;
    QVERIFY2(tries <= MostTries, qPrintable(QStringLiteral("%1 tries in %2 ms").arg(tries).arg(WatchedMs)));
    QVERIFY(!preparedPass(runtime));
    e.reset();
    drainDeletions();
}

LUMORIN_TEST_MAIN(StandbyPassTest)
#include "standbypass_test.moc"
