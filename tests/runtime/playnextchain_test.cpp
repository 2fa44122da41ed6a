#include "runtimeshow.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

// A chain of cues handed on by "Play Next" keeps the timing that its waits and lengths give:
// each run is due at the previous run's scheduled end plus its post-wait plus its own pre-wait,
// and starts within a tick of that, however late the previous run's decoder started or a tick
// noticed its end; so the fourth cue is no later than the second.
//
// The runtime clock starts again at 0 whenever a GO finds no run, which a chain of single cues
// does at every hand-over; times are therefore carried over to one wall clock at the moment the
// runtime reports them.

using namespace RuntimeShow;

namespace {

struct Sighting
{
    bool seen = false;
    qint64 dueWallMs = 0;
    qint64 startWallMs = 0;
};

}

class PlayNextChainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chainKeepsItsSchedule_data();
    void chainKeepsItsSchedule();

private:
    QTemporaryDir media;
    QString tone;
};

void PlayNextChainTest::initTestCase()
{
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 1.5);
    QVERIFY(!tone.isEmpty());
}

void PlayNextChainTest::chainKeepsItsSchedule_data()
{
    QTest::addColumn<bool>("underneath");
    // Each hand-over into an empty runtime restarts its clock.
    QTest::newRow("chain alone") << false;
    // A long cue underneath keeps one clock for the whole chain.
    QTest::newRow("over a running cue") << true;
}

void PlayNextChainTest::chainKeepsItsSchedule()
{
    QFETCH(bool, underneath);
    const QList<int> preWaits { 0, 500, 1000, 250 };
    const QList<int> postWaits { 300, 0, 0, 0 };
    constexpr int LengthMs = 1500;

    Engine probe;
    auto e = std::make_unique<Engine>();
    if (underneath) {
        const QString bed = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("bed.wav"), 12);
        QVERIFY(!bed.isEmpty());
        e->cues.append(cue(probe, bed, { { "gainDb", -40 } }));
    }
    QStringList chain;
    for (int i = 0; i < preWaits.size(); ++i) {
        const QString action = i + 1 < preWaits.size() ? QStringLiteral("Play Next") : QStringLiteral("Stop");
        const QJsonObject record = cue(probe, tone, { { "preWaitMs", preWaits.at(i) }, { "postWaitMs", postWaits.at(i) },
                                                      { "endAction", action } });
        chain << idOf(record);
        e->cues.append(record);
    }
    e->selectedIndex = 0;
    e->enableCueRuntime();

    QElapsedTimer wall;
    wall.start();
    QHash<QString, Sighting> sightings;
    // Every start of a run's first pass is followed by changed(); the runtime's own times are
    // turned into wall times right there. A first pass still on its way to its head (a GO that
    // came before the cue was ready) has no start yet: the run's schedule begins where it sounds.
    // So does that of a GO's first pass started cold: the first cue's due time is followed until
    // its sound is placed.
    connect(e.get(), &Engine::changed, this, [&] {
        const qint64 nowMs = e->runtime()->now();
        const qint64 wallMs = wall.elapsed();
        for (const auto& run : e->runtime()->runs) {
            Sighting& sighting = sightings[run->cueId];
            if (sighting.seen && run->cueId == chain.first())
                sighting.dueWallMs = wallMs - (nowMs - run->startDueMs);
            if (sighting.seen || run->cycles.empty() || run->cycles.front()->prepare)
                continue;
            sighting.seen = true;
            sighting.dueWallMs = wallMs - (nowMs - run->startDueMs);
            sighting.startWallMs = wallMs - (nowMs - run->cycles.front()->startMs);
        }
    });

    if (underneath)
        QVERIFY(e->command(QStringLiteral("play"), {}));
    QVERIFY(e->command(QStringLiteral("play"), {}));
    QVERIFY(QTest::qWaitFor([&] { return sightings.value(chain.last()).seen; }, Patience));
    QVERIFY(QTest::qWaitFor([&] { return !e->runtime()->running(e->runtime()->indexOf(chain.last())); }, Patience));

    const Sighting first = sightings.value(chain.first());
    // The GO falls due when the command arrives, which can be a millisecond before the wall
    // clock's reading rounds up to it; only whether each cue was seen matters here.
    for (const QString& id : chain)
        QVERIFY2(sightings.value(id).seen, qPrintable(id));
    qint64 scheduledMs = 0;
    for (int i = 0; i < chain.size(); ++i) {
        if (i > 0)
            scheduledMs += LengthMs + postWaits.at(i - 1) + preWaits.at(i);
        const Sighting sighting = sightings.value(chain.at(i));
        const qint64 dueMs = sighting.dueWallMs - first.dueWallMs;
        const qint64 startMs = sighting.startWallMs - first.dueWallMs;
        const QByteArray where = QStringLiteral("cue %1: due %2, started %3, scheduled %4")
                                     .arg(i + 1).arg(dueMs).arg(startMs).arg(scheduledMs).toUtf8();
        // The schedule is arithmetic on the runtime clock; only the wall-clock carry-over blurs it.
        QVERIFY2(std::abs(dueMs - scheduledMs) <= 5, where.constData());
        // A pass starts at the first tick at or after its due time; ticks may come late on a
        // loaded machine, but lateness never carries over to the next cue. (The GO's own pass,
        // started cold, starts before the sound its schedule begins at.)
        if (i > 0)
            QVERIFY2(startMs >= scheduledMs - 2 && startMs <= scheduledMs + 80, where.constData());
    }
    e.reset();
    drainDeletions();
}

LUMORIN_TEST_MAIN(PlayNextChainTest)
#include "playnextchain_test.moc"
