// The engine chooses what plays once: its own player until enableCueRuntime, then the cue
// runtime for good. The same command must answer for whichever back end was chosen, and a GO
// after the switch must start a run of the runtime, never the engine's own player.
#include "engine/engine.h"
#include "testmain.h"

#include "app/i18n.h"
#include "enginecues.h"
#include "mediafixtures.h"
#include "runtime/cueruntime.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

using EngineCues::cueFor;

constexpr int Patience = 20000;

void showOfThree(Engine& engine, const QString& path)
{
    engine.cues = QJsonArray { cueFor(engine, path, "One"), cueFor(engine, path, "Two"), cueFor(engine, path, "Three") };
    engine.selectedIndex = 0;
}

} // namespace

class PlaybackBackEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QVERIFY(media.isValid());
        tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 2);
        QVERIFY(!tone.isEmpty());
    }

    // Commands with nothing playing, where the two back ends answer differently.
    void idleCommands_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("shownIndex");

        const QString unavailable = QStringLiteral("Wiedergabebefehl ist im aktuellen Zustand nicht verfügbar");
        QTest::newRow("own pause") << false << QByteArray(R"({"action": "pause"})") << false
                                   << "Player is not playing" << 0;
        QTest::newRow("runtime pause") << true << QByteArray(R"({"action": "pause"})") << false << unavailable << 0;
        QTest::newRow("own resume") << false << QByteArray(R"({"action": "resume"})") << false
                                    << "Player is not paused" << 0;
        QTest::newRow("runtime resume") << true << QByteArray(R"({"action": "resume"})") << false << unavailable << 0;
        // The own player ignores the index and moves on to the next cue; the runtime stops that
        // cue's runs and checks the index.
        QTest::newRow("own stop of a cue") << false << QByteArray(R"({"action": "stop", "index": 7})") << true << ""
                                           << 1;
        QTest::newRow("runtime stop of a cue") << true << QByteArray(R"({"action": "stop", "index": 7})") << false
                                               << "Cue index out of range" << 0;
        QTest::newRow("own stop") << false << QByteArray(R"({"action": "stop"})") << true << "" << 1;
        QTest::newRow("runtime stop") << true << QByteArray(R"({"action": "stop"})") << true << "" << 0;
    }

    void idleCommands()
    {
        QFETCH(bool, runtime);
        QFETCH(QByteArray, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, message);
        QFETCH(int, shownIndex);
        Engine engine;
        showOfThree(engine, tone);
        if (runtime)
            engine.enableCueRuntime();
        const QJsonObject command = QJsonDocument::fromJson(arguments).object();
        QCOMPARE(engine.command(command.value(QStringLiteral("action")).toString(), command), accepted);
        QCOMPARE(engine.lastError, message.isEmpty() ? QString() : I18n::ui(message));
        QCOMPARE(engine.state().value(QStringLiteral("selectedIndex")).toInt(), shownIndex);
        QCOMPARE(engine.player.playbackState(), QMediaPlayer::StoppedState);
    }

    void goAfterTheSwitchStartsARun()
    {
        Engine engine;
        showOfThree(engine, tone);
        QCOMPARE(engine.runtime(), nullptr);
        engine.enableCueRuntime();
        CueRuntime* runtime = engine.runtime();
        QVERIFY(runtime);
        engine.enableCueRuntime();
        QCOMPARE(engine.runtime(), runtime);

        QVERIFY2(engine.command(QStringLiteral("play"), {}), qPrintable(engine.lastError));
        QVERIFY(QTest::qWaitFor([&] { return engine.runningInstances().size() == 1; }, Patience));
        QVERIFY(engine.cueRunning(0));
        QCOMPARE(engine.readyIndex(), 1);
        // The run plays in a pass of its own; the engine's own player never loads the cue.
        QVERIFY(engine.player.source().isEmpty());
        QVERIFY(!engine.transport());

        QVERIFY(engine.command(QStringLiteral("stop"), {}));
        QVERIFY(engine.runningInstances().isEmpty());
        QCOMPARE(engine.playbackState(), QMediaPlayer::StoppedState);
    }

private:
    QTemporaryDir media;
    QString tone;
};

LUMORIN_TEST_MAIN(PlaybackBackEndTest)
#include "playbackbackend_test.moc"
