// The timeline editor's preview on its private engine: the single player's audio fade at the
// playhead, play from a playhead outside the cue's bounds, the stop at the out point, and what
// is left when the preview goes while it plays: no stream of this process on the sound server,
// and the show's document and project file as they were.
#include "engine/engine.h"
#include "mediafixtures.h"
#include "nullsink.h"
#include "timeline/timelinepreview.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Each wait ends as soon as its condition holds, so this long limit costs time only when a test
// fails.
constexpr int DeadlineMs = 20000;

// The id is the same for each track built here, and offsetMs is the track's place on the timeline,
// so times inside the media shift by it.
QJsonObject audioTrack(const QString& path, const QJsonObject& settings, int offsetMs)
{
    return { { "id", "{a}" }, { "kind", "audio" }, { "mediaPath", path }, { "offsetMs", offsetMs }, { "settings", settings } };
}

}

class TimelinePreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fadeGain_data();
    void fadeGain();
    void playStartsInsideTheBounds_data();
    void playStartsInsideTheBounds();
    void pausesAtTheOutPoint();
    void goingWhilePlayingReleasesTheSoundCard();

private:
    // Holds the generated tone and the saved show. QTemporaryDir removes the directory when the
    // test object goes, so paths into it must not be used after that.
    QTemporaryDir folder;
    QString tone;
};

// Qt Test runs this once before the other tests and skips them if a check here fails, so they can
// rely on the tone. Its 6 s cover every playhead and out point used below.
void TimelinePreviewTest::initTestCase()
{
    QVERIFY(folder.isValid());
    tone = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("tone.wav"), 6.0);
    QVERIFY(!tone.isEmpty());
}

void TimelinePreviewTest::fadeGain_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<int>("offsetMs");
    QTest::addColumn<double>("playheadMs");
    QTest::addColumn<double>("gain");
    // The fade starts at offset plus in point, 2000 + 500 = 2500, and lasts 1000 ms. At 3000 it is
    // 500 ms in, which gives 500 / 1000 = 0.5.
    const QJsonObject fadeIn{ { "inMs", 500 }, { "fadeInMs", 1000 } };
    QTest::newRow("before the in point") << fadeIn << 2000 << 2400.0 << 0.0;
    QTest::newRow("at the in point") << fadeIn << 2000 << 2500.0 << 0.0;
    QTest::newRow("half way in") << fadeIn << 2000 << 3000.0 << 0.5;
    QTest::newRow("fade in done") << fadeIn << 2000 << 3500.0 << 1.0;
    QTest::newRow("long after") << fadeIn << 2000 << 9000.0 << 1.0;
    // The out point lies at 1000 + 4000 = 5000 on the timeline and the fade fills the 2000 ms
    // before it, from 3000. At 4000 there are 1000 of 2000 ms left, so the gain is 0.5.
    const QJsonObject fadeOut{ { "outMs", 4000 }, { "fadeOutMs", 2000 } };
    QTest::newRow("before the fade out") << fadeOut << 1000 << 3000.0 << 1.0;
    QTest::newRow("half way out") << fadeOut << 1000 << 4000.0 << 0.5;
    QTest::newRow("at the out point") << fadeOut << 1000 << 5000.0 << 0.0;
    // Without outMs the end is the length of 10000 that fadeGain() passes. At 9500 there are 500
    // of 1000 ms left.
    QTest::newRow("out falls back to the length") << QJsonObject{ { "fadeOutMs", 1000 } } << 0 << 9500.0 << 0.5;
    QTest::newRow("no fades") << QJsonObject() << 0 << 1234.0 << 1.0;
}

void TimelinePreviewTest::fadeGain()
{
    QFETCH(QJsonObject, settings);
    QFETCH(int, offsetMs);
    QFETCH(double, playheadMs);
    QFETCH(double, gain);
    // Decoys around the track under test: the gain must come from the first track of kind audio.
    // The video's fade would give 3000 / 5000 = 0.6 where 0.5 is expected, and the second audio
    // track has no fade at all.
    const QJsonObject video{ { "kind", "video" }, { "settings", QJsonObject{ { "fadeInMs", 5000 } } } };
    const QJsonObject cue{ { "mediaTracks", QJsonArray{ video, audioTrack("a.wav", settings, offsetMs), audioTrack("b.wav", {}, 0) } } };
    QCOMPARE(TimelinePreview::fadeGain(cue, QStringLiteral("audio"), playheadMs, 10000), gain);
}

void TimelinePreviewTest::playStartsInsideTheBounds_data()
{
    QTest::addColumn<qint64>("playheadMs");
    QTest::addColumn<qint64>("startMs");
    QTest::newRow("before the in point") << qint64(100) << qint64(1000);
    QTest::newRow("inside") << qint64(2000) << qint64(2000);
    // The in point of 1000 comes from the cue and the out point of 4000 from the toggle() call, so
    // a playhead of 5500 is brought back to 4000.
    QTest::newRow("after the out point") << qint64(5500) << qint64(4000);
}

void TimelinePreviewTest::playStartsInsideTheBounds()
{
    QFETCH(qint64, playheadMs);
    QFETCH(qint64, startMs);
    Engine show;
    TimelinePreview preview(show, { { "id", "c" }, { "timelineInMs", 1000 }, { "mediaTracks", QJsonArray{ audioTrack(tone, {}, 0) } } });
    QVERIFY(!preview.loaded());
    // toggle() takes the playhead by reference and moves it inside the bounds, which is why the
    // fetched variable is compared afterwards.
    QVERIFY(preview.toggle(playheadMs, 4000));
    QCOMPARE(playheadMs, startMs);
    QVERIFY(preview.loaded());
    QTRY_VERIFY_WITH_TIMEOUT(preview.playing(), DeadlineMs);
    // Playback may have moved on by the time the position is read, so only a lower bound can be
    // checked.
    QVERIFY(preview.engine().position() >= startMs);
    QVERIFY(show.cues.isEmpty());
}

void TimelinePreviewTest::pausesAtTheOutPoint()
{
    Engine show;
    TimelinePreview preview(show, { { "id", "c" }, { "mediaTracks", QJsonArray{ audioTrack(tone, {}, 0) } } });
    qint64 playhead = 1500;
    QVERIFY(preview.toggle(playhead, 2000));
    QTRY_VERIFY_WITH_TIMEOUT(preview.playing(), DeadlineMs);
    // The macro calls follow() again and again with the event loop running in between. A negative
    // result says that playback has ended at the out point.
    QTRY_VERIFY_WITH_TIMEOUT(preview.follow(2000) < 0, DeadlineMs);
    QCOMPARE(preview.engine().playbackState(), QMediaPlayer::PausedState);
    // The position must be exactly the out point, even when a poll comes a little after it.
    QCOMPARE(preview.engine().position(), qint64(2000));
}

void TimelinePreviewTest::goingWhilePlayingReleasesTheSoundCard()
{
    // The later counts mean something only if this process starts without a stream.
    QCOMPARE(NullSinks::ownStreams(), 0);
    Engine show;
    show.project.insert("name", "Show");
    // The timeline editor gives every cue its lanes, so the preview plays a track transport.
    const QJsonObject cue{ { "id", "c" }, { "name", "Tone" }, { "mediaTracks", QJsonArray{ audioTrack(tone, {}, 0) } } };
    show.cues.append(cue);
    show.selectedIndex = 0;
    const QString showFile = folder.filePath(QStringLiteral("show.lumorin"));
    QVERIFY(show.save(showFile));
    QFile file(showFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    // These copies are taken after save() and before the preview exists, so a difference at the
    // end can only come from what follows.
    const QJsonObject project = show.project;
    const QJsonArray cues = show.cues;

    auto preview = std::make_unique<TimelinePreview>(show, cue);
    QJsonObject edited = preview->cue();
    edited.insert("name", "Edited in the preview");
    // The edit goes into the preview's own engine before it plays. If that engine shared its cues
    // with the show, the comparison at the end would see the new name.
    preview->engine().cues.replace(0, edited);
    qint64 playhead = 0;
    QVERIFY(preview->toggle(playhead, 6000));
    // Waiting for a stream as well as for playing matters: without one, the count of zero after
    // the reset would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(preview->playing() && NullSinks::ownStreams() > 0, DeadlineMs);
    // Destroys the preview in the middle of playback, with no pause or stop first.
    preview.reset();
    QDeadlineTimer deadline(DeadlineMs);
    // The stream may vanish from the count a little later, so this polls while qWait() keeps
    // events running. The check after the loop reports the number left.
    while (NullSinks::ownStreams() != 0 && !deadline.hasExpired())
        QTest::qWait(50);
    QCOMPARE(NullSinks::ownStreams(), 0);

    QCOMPARE(show.project, project);
    QCOMPARE(show.cues, cues);
    QCOMPARE(show.playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
}

QTEST_MAIN(TimelinePreviewTest)
#include "timelinepreview_test.moc"
