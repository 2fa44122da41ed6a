// A cue played through the engine's command set with a sound-card channel map: its audio must
// reach exactly the mapped channels of the card, following the engine's playback.
#include "engine/engine.h"
#include "testmain.h"

#include "../output/nullsinks.h"
#include "mediafixtures.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

// Builds a one-cue show straight in an Engine, plays and stops it by command, and judges the
// result from levels recorded for the card's eight channels. The recorder starts before the play
// command, and the levels are read while the tone is still sounding.
class RoutedPlayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stereoCueReachesChannelsThreeAndFour()
    {
        const QAudioDevice card = NullSinks::eightChannels();
        if (card.isNull())
            QSKIP("needs the test script's eight-channel null sink");
        // Declared before the engine, so the folder and its tone are removed only after the engine
        // is destroyed.
        QTemporaryDir folder;
        const QString tone = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("tone.wav"), 4.0);
        QVERIFY(!tone.isEmpty());

        Engine engine;
        QJsonObject cue = engine.defaults;
        cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert(QStringLiteral("name"), QStringLiteral("Tone"));
        cue.insert(QStringLiteral("mediaPath"), tone);
        cue.insert(QStringLiteral("audioMode"), QStringLiteral("Stereo"));
        cue.insert(QStringLiteral("audioDevice"), NullSinks::cueDevice(card.id()));
        // Map entries count channels from 1, the recorded levels from 0: 3 and 4 here are levels 2
        // and 3 below.
        cue.insert(QStringLiteral("audioChannelMap"), QJsonArray { 3, 4 });
        engine.cues.append(cue);
        engine.selectedIndex = 0;

        NullSinks::MonitorRecorder recorder;
        QVERIFY(recorder.start());
        QVERIFY2(engine.command(QStringLiteral("play"), {}), qPrintable(engine.lastError));
        QVERIFY(engine.audioRouting.active());
        // Past 1.5 s plus the half second below leaves about 2 s of the 4 s tone.
        QVERIFY(QTest::qWaitFor([&] { return engine.position() > 1500; }, 30000));
        QTest::qWait(500);
        const QList<double> levels = recorder.levels();
        QCOMPARE(levels.size(), 8);
        QVERIFY2(levels.at(2) > 0.01 && levels.at(3) > 0.01, qPrintable(QStringLiteral("%1 %2").arg(levels.at(2)).arg(levels.at(3))));
        for (int channel : { 0, 1, 4, 5, 6, 7 })
            QVERIFY2(levels.at(channel) < 1e-4, qPrintable(QString::number(levels.at(channel))));
        QVERIFY(engine.command(QStringLiteral("stop"), {}));
        // Checked with no wait: routing must have ended by the time the stop command returns.
        QVERIFY(!engine.audioRouting.active());
    }
};

LUMORIN_TEST_MAIN(RoutedPlayTest)
#include "routedplay_test.moc"
