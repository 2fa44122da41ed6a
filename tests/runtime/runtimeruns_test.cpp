#include "runtimeshow.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

// Runs and triggering: the armed cue, refusals and their texts, the limit of 16 runs, the
// runtime clock across pre-waits, pause and stop, and the status record with the runtime on.
// Long pre-waits keep runs from decoding, so these cases cost no decoder.

using namespace RuntimeShow;

namespace {

constexpr qint64 LongWaitMs = 600000;

}

class RuntimeRunsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void sixteenRunsAtMost();
    void armingFollowsTheList();
    void preWaitClamped_data();
    void preWaitClamped();
    void clockRestartsOnlyForAnEmptyRuntime();
    void pauseFreezesTheClock();
    void stopEndsEveryRun();
    void mediaSignature();
    void statusRecordShowsTheArmedCue();
    void commandsWithoutRuns();

private:
    Engine* show(int cues, const QJsonObject& extra = {});
    QTemporaryDir media;
    QString tone;
    std::unique_ptr<Engine> engine;
};

void RuntimeRunsTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QVERIFY(media.isValid());
    tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 1);
    QVERIFY(!tone.isEmpty());
}

Engine* RuntimeRunsTest::show(int cues, const QJsonObject& extra)
{
    engine = std::make_unique<Engine>();
    for (int i = 0; i < cues; ++i)
        engine->cues.append(cue(*engine, tone, extra));
    engine->selectedIndex = cues > 0 ? 0 : -1;
    engine->enableCueRuntime();
    return engine.get();
}

void RuntimeRunsTest::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty list") << "empty" << "Kein Cue bereit – Cue auswählen";
    QTest::newRow("armed cue removed") << "removed" << "Kein Cue bereit – Cue auswählen";
    QTest::newRow("missing file") << "missing" << "Mediendatei fehlt: ";
    QTest::newRow("missing track file") << "missing track" << "Mediendatei fehlt: ";
}

void RuntimeRunsTest::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    Engine& e = *show(setup == QLatin1String("empty") ? 0 : 2, { { "preWaitMs", LongWaitMs } });
    const QString absent = QDir(media.path()).filePath(QStringLiteral("absent.wav"));
    if (setup == QLatin1String("removed")) {
        QVERIFY(e.removeCues({ 0, 1 }));
    } else if (setup == QLatin1String("missing")) {
        QJsonObject first = e.cues.at(0).toObject();
        first.insert(QStringLiteral("mediaPath"), absent);
        e.cues.replace(0, first);
    } else if (setup == QLatin1String("missing track")) {
        QJsonObject first = e.cues.at(0).toObject();
        first.insert(QStringLiteral("mediaTracks"), QJsonArray { track("audio", tone), track("audio", absent) });
        e.cues.replace(0, first);
    }
    const quint64 generation = e.playbackGeneration;
    QVERIFY(!e.command(QStringLiteral("play"), {}));
    if (message.endsWith(QLatin1String(": ")))
        message += absent;
    QCOMPARE(e.lastError, message);
    QVERIFY(e.runtime()->runs.empty());
    QCOMPARE(e.playbackGeneration, generation);
    QCOMPARE(e.runtime()->timer.isActive(), false);
}

void RuntimeRunsTest::sixteenRunsAtMost()
{
    Engine& e = *show(1, { { "preWaitMs", LongWaitMs } });
    for (int i = 0; i < CueRuntime::MaximumRuns; ++i)
        QVERIFY2(play(e, 0), qPrintable(e.lastError));
    QCOMPARE(e.runningInstances().size(), 16);
    QVERIFY(!play(e, 0));
    QCOMPARE(e.lastError, QStringLiteral("Maximal 16 gleichzeitig ausgelöste Cues"));
    QCOMPARE(e.runningInstances().size(), 16);

    // Stopping the cue's runs makes room at once: the stop completes and removes them.
    QVERIFY(e.command(QStringLiteral("stop"), { { "index", 0 } }));
    QVERIFY(e.runtime()->runs.empty());
    QVERIFY(play(e, 0));
    QCOMPARE(e.runningInstances().size(), 1);
}

void RuntimeRunsTest::armingFollowsTheList()
{
    Engine& e = *show(3, { { "preWaitMs", LongWaitMs } });
    const QString second = idOf(e.cues.at(1).toObject());
    QCOMPARE(e.readyIndex(), 0);
    QVERIFY(e.command(QStringLiteral("play"), {}));
    // A GO arms and selects the next cue.
    QCOMPARE(e.readyIndex(), 1);
    QCOMPARE(e.selectedIndex, 1);
    QCOMPARE(e.activeIndex, 0);
    QVERIFY(e.cueRunning(0));
    QVERIFY(!e.cueRunning(1));

    // The armed cue is followed by its id when the list is reordered.
    QVERIFY(e.moveCues({ second }, 3));
    QCOMPARE(e.readyIndex(), 2);

    QVERIFY(e.command(QStringLiteral("select"), { { "index", 2 } }));
    QVERIFY(e.command(QStringLiteral("play"), {}));
    // The last cue leaves nothing armed and the selection where it was.
    QCOMPARE(e.readyIndex(), -1);
    QCOMPARE(e.selectedIndex, 2);
    QCOMPARE(e.activeIndex, 2);
    QVERIFY(!e.command(QStringLiteral("play"), {}));
    QCOMPARE(e.lastError, QStringLiteral("Kein Cue bereit – Cue auswählen"));

    // Removing a running cue stops its runs; the active cue falls back to the older run.
    QVERIFY(e.removeCues({ 2 }));
    QCOMPARE(e.runtime()->runs.size(), size_t(1));
    QCOMPARE(e.activeIndex, 0);
    QCOMPARE(e.readyIndex(), -1);
    // Removing the armed cue arms the new selection.
    QVERIFY(e.command(QStringLiteral("select"), { { "index", 1 } }));
    QVERIFY(e.removeCues({ 1 }));
    QCOMPARE(e.readyIndex(), 0);
}

void RuntimeRunsTest::preWaitClamped_data()
{
    QTest::addColumn<QJsonValue>("preWait");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("negative counts as none") << QJsonValue(-500) << qint64(0);
    QTest::newRow("one day at most") << QJsonValue(100000000) << qint64(86400000);
    QTest::newRow("fraction is no number") << QJsonValue(2.5) << qint64(0);
}

void RuntimeRunsTest::preWaitClamped()
{
    QFETCH(QJsonValue, preWait);
    QFETCH(qint64, expected);
    Engine& e = *show(1, { { "preWaitMs", preWait } });
    // Paused, the clock stands still, so the deadline can be compared exactly.
    QElapsedTimer go;
    go.start();
    QVERIFY(play(e, 0));
    const qint64 goMs = go.elapsed();
    QVERIFY(e.command(QStringLiteral("pause"), {}));
    const CueRuntime::Run* run = runOf(e, idOf(e.cues.at(0).toObject()));
    QVERIFY(run);
    // The trigger restarted the clock, so it happened between runtime time 0 and now; the GO fell
    // due the moment it took to take the cue before that restart.
    QVERIFY2(run->deadlineMs >= expected - goMs - 1, qPrintable(QString::number(run->deadlineMs)));
    QVERIFY(run->deadlineMs <= expected + e.runtime()->now());
    QVERIFY(e.command(QStringLiteral("stop"), {}));
}

void RuntimeRunsTest::clockRestartsOnlyForAnEmptyRuntime()
{
    Engine& e = *show(2, { { "preWaitMs", LongWaitMs } });
    QThread::msleep(120);
    const quint64 generation = e.playbackGeneration;
    QVERIFY(e.runtime()->now() >= 100);
    QVERIFY(play(e, 0));
    QVERIFY(e.runtime()->now() < 100);
    QCOMPARE(e.playbackGeneration, generation + 1);
    QCOMPARE(e.outputPosition(), e.runtime()->now());

    QThread::msleep(120);
    QVERIFY(play(e, 1));
    QVERIFY(e.runtime()->now() >= 100);
    QCOMPARE(e.playbackGeneration, generation + 1);
    // The second run's pre-wait counts from its own trigger.
    const qint64 first = instanceOf(e, idOf(e.cues.at(0).toObject())).value("remainingWaitMs").toInteger();
    const qint64 second = instanceOf(e, idOf(e.cues.at(1).toObject())).value("remainingWaitMs").toInteger();
    QVERIFY(first < second);
}

void RuntimeRunsTest::pauseFreezesTheClock()
{
    Engine& e = *show(1, { { "preWaitMs", LongWaitMs } });
    QVERIFY(!e.command(QStringLiteral("pause"), {}));
    QCOMPARE(e.lastError, QStringLiteral("Wiedergabebefehl ist im aktuellen Zustand nicht verfügbar"));
    QVERIFY(play(e, 0));
    QVERIFY(e.command(QStringLiteral("pause"), {}));
    QCOMPARE(e.playbackState(), QMediaPlayer::PausedState);
    QVERIFY(!e.command(QStringLiteral("pause"), {}));
    const qint64 frozen = e.runtime()->now();
    const QJsonObject before = instanceOf(e, idOf(e.cues.at(0).toObject()));
    QCOMPARE(before.value("phase").toString(), QStringLiteral("paused"));
    QTest::qWait(300);
    QCOMPARE(e.runtime()->now(), frozen);
    QCOMPARE(instanceOf(e, idOf(e.cues.at(0).toObject())).value("remainingWaitMs"), before.value("remainingWaitMs"));

    // "play" while paused resumes; the clock goes on from the value it had.
    QVERIFY(e.command(QStringLiteral("play"), {}));
    QCOMPARE(e.runtime()->runs.size(), size_t(1));
    QVERIFY(e.runtime()->now() >= frozen);
    QVERIFY(e.runtime()->now() < frozen + 200);
    QVERIFY(e.runtime()->pausedTotalMs >= 300);
    QCOMPARE(phaseOf(e, idOf(e.cues.at(0).toObject())), QStringLiteral("prewait"));
    QVERIFY(!e.command(QStringLiteral("resume"), {}));
}

void RuntimeRunsTest::stopEndsEveryRun()
{
    Engine& e = *show(3, { { "preWaitMs", LongWaitMs } });
    for (int i = 0; i < 3; ++i)
        QVERIFY(play(e, i));
    QThread::msleep(60);
    const quint64 generation = e.playbackGeneration;
    QVERIFY(e.command(QStringLiteral("stop"), {}));
    QVERIFY(e.runtime()->runs.empty());
    QCOMPARE(e.playbackGeneration, generation + 1);
    QCOMPARE(e.activeIndex, -1);
    QVERIFY(!e.runtime()->timer.isActive());
    QVERIFY(e.runtime()->now() < 50);
    QCOMPARE(e.playbackState(), QMediaPlayer::StoppedState);
    // Stop keeps the armed cue; reset arms the selected one again.
    QCOMPARE(e.readyIndex(), -1);
    e.selectedIndex = 1;
    e.runtime()->reset();
    QCOMPARE(e.readyIndex(), 1);
    // A stop of an idle runtime still counts as a new playback.
    QVERIFY(e.command(QStringLiteral("stop"), {}));
    QCOMPARE(e.playbackGeneration, generation + 3);
}

void RuntimeRunsTest::mediaSignature()
{
    Engine& e = *show(1, { { "preWaitMs", LongWaitMs } });
    QVERIFY(play(e, 0));
    QVERIFY(play(e, 0));
    const CueRuntime::Run& first = *e.runtime()->runs.at(0);
    const CueRuntime::Run& second = *e.runtime()->runs.at(1);
    QVERIFY(first.instanceId != second.instanceId);
    QCOMPARE(first.mediaSignature.size(), 64);
    QCOMPARE(first.mediaSignature, second.mediaSignature);
    QCOMPARE(first.cue.value("mediaPath").toString(), tone);

    QFile file(tone);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(play(e, 0));
    QVERIFY(e.runtime()->runs.at(2)->mediaSignature != first.mediaSignature);
}

void RuntimeRunsTest::statusRecordShowsTheArmedCue()
{
    Engine& e = *show(3, { { "preWaitMs", LongWaitMs } });
    QVERIFY(play(e, 0));
    e.selectedIndex = 0; // the list shows another cue than the armed one
    const QJsonObject status = e.state();
    QCOMPARE(status.value("selectedIndex").toInt(), 1);
    QCOMPARE(status.value("armedIndex").toInt(), 1);
    QCOMPARE(status.value("inspectedIndex").toInt(), 0);
    QCOMPARE(status.value("cueName").toString(), e.cues.at(1).toObject().value("name").toString());
    QCOMPARE(status.value("state").toString(), QStringLiteral("playing"));
    QCOMPARE(status.value("runningInstances").toArray().size(), 1);
    const QJsonArray cues = status.value("cues").toArray();
    QVERIFY(cues.at(0).toObject().value("running").toBool());
    QVERIFY(cues.at(1).toObject().value("ready").toBool());
}

void RuntimeRunsTest::commandsWithoutRuns()
{
    Engine& e = *show(2);
    const QString generic = QStringLiteral("Wiedergabebefehl ist im aktuellen Zustand nicht verfügbar");
    QVERIFY(!e.command(QStringLiteral("resume"), {}));
    QCOMPARE(e.lastError, generic);
    QVERIFY(!e.command(QStringLiteral("seek"), { { "positionMs", 0 } }));
    QCOMPARE(e.lastError, generic);
    QVERIFY(!e.command(QStringLiteral("seek"), { { "positionMs", 10 } }));
    QVERIFY(e.lastError != generic && !e.lastError.isEmpty());
    QVERIFY(!e.command(QStringLiteral("stop"), { { "index", QJsonValue() } }));
    QVERIFY(!e.command(QStringLiteral("stop"), { { "index", 2 } }));
    QVERIFY(e.command(QStringLiteral("stop"), { { "index", 1 } }));
    QVERIFY(!e.command(QStringLiteral("jump"), {}));
    // Master and mute stay the engine's own.
    QVERIFY(e.command(QStringLiteral("master"), { { "db", -12 } }));
    QCOMPARE(e.masterDb, -12.0);
    QVERIFY(e.command(QStringLiteral("mute"), { { "muted", true } }));
    QVERIFY(e.muted);
    QVERIFY(!e.command(QStringLiteral("master"), { { "db", 7 } }));
    // "next" while nothing is armed asks for the index past the end.
    e.runtime()->arm(-1);
    QVERIFY(!e.command(QStringLiteral("next"), {}));
    QVERIFY(e.command(QStringLiteral("previous"), {}));
    QCOMPARE(e.readyIndex(), 1);
}

LUMORIN_TEST_MAIN(RuntimeRunsTest)
#include "runtimeruns_test.moc"
