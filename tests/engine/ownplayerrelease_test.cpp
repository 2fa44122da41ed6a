// An engine without the cue runtime plays a cue of one media file through its own player; once
// the engine is gone, this process has no stream left on the sound server, whether the engine
// went while the cue played, after a stop, or after the cue had played to its end.
#include "engine/engine.h"
#include "mediafixtures.h"
#include "nullsink.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

// Upper limit for one wait, not a fixed delay: starting, playing to the end and releasing the
// streams may take 20 seconds apiece.
constexpr int DeadlineMs = 20000;

enum class Ending { WhilePlaying, AfterStop, AfterTheEnd };

}

// Lets Ending travel in a QVariant, as a test data column needs. The macro specialises a Qt
// template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Ending)

class OwnPlayerReleaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        tone = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("tone.wav"), 1.5);
        QVERIFY(!tone.isEmpty());
        clip = MediaFixtures::videoWithAudio(QDir(folder.path()));
        QVERIFY(!clip.isEmpty());
    }

    void streamsGoWithTheEngine_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QJsonObject>("extra");
        const QJsonObject plain;
        const QJsonObject routed{ { "leftChannel", 2 }, { "rightChannel", 1 } };
        const QJsonObject mono{ { "audioMode", "Mono" } };
        const QJsonObject picture{ { "picture", true } };
        // Four cue variants times three endings give twelve rows, such as "mono after a stop".
        for (const auto& [name, extra] : { std::pair{ "plain", plain }, std::pair{ "routed", routed }, std::pair{ "mono", mono }, std::pair{ "picture", picture } }) {
            QTest::newRow(qPrintable(QStringLiteral("%1 while playing").arg(name))) << Ending::WhilePlaying << extra;
            QTest::newRow(qPrintable(QStringLiteral("%1 after a stop").arg(name))) << Ending::AfterStop << extra;
            QTest::newRow(qPrintable(QStringLiteral("%1 after the end").arg(name))) << Ending::AfterTheEnd << extra;
        }
    }

    void streamsGoWithTheEngine()
    {
        QFETCH(Ending, ending);
        QFETCH(QJsonObject, extra);
        // The count covers the whole process, so a stream left over from an earlier row fails here
        // instead of being blamed on this one.
        QCOMPARE(NullSinks::ownStreams(), 0);
        auto engine = std::make_unique<Engine>();
        QJsonObject cue = engine->defaults;
        cue.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The "picture" key selects the clip with video; the other rows play the 1.5 second tone,
        // which soon reaches its end. The loop below then copies the row's keys into the cue.
        cue.insert("mediaPath", extra.contains("picture") ? clip : tone);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            cue.insert(it.key(), it.value());
        engine->cues = QJsonArray{ cue };
        engine->selectedIndex = 0;
        QVERIFY2(engine->command("play", {}), qPrintable(engine->lastError));
        // Without a stream seen first, the zero at the end would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(NullSinks::ownStreams() > 0, DeadlineMs);
        if (ending == Ending::AfterStop)
            QVERIFY(engine->command("stop", {}));
        if (ending == Ending::AfterTheEnd)
            QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::StoppedState, DeadlineMs);
        // Destroys the engine here rather than at the end of the scope, so the streams can be
        // counted afterwards.
        engine.reset();
        QDeadlineTimer deadline(DeadlineMs);
        QElapsedTimer gone;
        gone.start();
        // Streams may go a little after the engine does. qWait keeps the event loop running
        // meanwhile, and the loop also ends at the deadline, so the comparison below gives the
        // verdict.
        while (NullSinks::ownStreams() != 0 && !deadline.hasExpired())
            QTest::qWait(50);
        qInfo() << "streams gone after" << gone.elapsed() << "ms";
        QCOMPARE(NullSinks::ownStreams(), 0);
    }

private:
    QTemporaryDir folder;
    QString tone;
    QString clip;
};

LUMORIN_TEST_MAIN(OwnPlayerReleaseTest)
#include "ownplayerrelease_test.moc"
