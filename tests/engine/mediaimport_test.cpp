/*
 * Follows files from addMedia to finished cues. Still images are complete when the call returns,
 * while audio and video get their length later from probes that run one at a time and need the
 * event loop. Cues can be removed or the whole project replaced while a probe is running, so its
 * result must reach the cue it was started for or none at all. The tests watch the probing flag,
 * the queue of waiting cue ids and the keys that turn up in each cue.
 */
#include "engine/engine.h"
#include "testmain.h"

#include "app/i18n.h"
#include "mediafixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One video frame at the fixtures' 25 fps.
constexpr double FrameMs = 40.0;

// A probe ends by leaving either a length or an error in the cue, so both count as finished.
// Waiting for the length alone would hang on a broken file.
bool probed(const QJsonObject& cue)
{
    return cue.contains(QStringLiteral("durationMs")) || cue.contains(QStringLiteral("durationError"));
}

// Both conditions are needed: the queue is already empty while the last probe is still running.
bool idle(const Engine& engine)
{
    return !engine.probing && engine.pendingProbes.isEmpty();
}

} // namespace

class MediaImportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void probesOneAfterAnother();
    void stillImages_data();
    void stillImages();
    void unreadableImage();
    void relativeInputAndSelection();
    void removedWhileProbing();
    void newProjectWhileProbing();

private:
    QTemporaryDir dir;
    QString clip, tone, still, fakeVideo, fakeImage;
};

void MediaImportTest::initTestCase()
{
    QVERIFY(dir.isValid());
    const QDir folder(dir.path());
    clip = MediaFixtures::videoWithAudio(folder);
    tone = MediaFixtures::audioOnly(folder);
    still = MediaFixtures::stillImage(folder);
    fakeVideo = MediaFixtures::notMedia(folder, QStringLiteral("broken.mov"));
    fakeImage = MediaFixtures::notMedia(folder, QStringLiteral("broken.png"));
    QVERIFY(!clip.isEmpty() && !tone.isEmpty() && !still.isEmpty() && !fakeVideo.isEmpty() && !fakeImage.isEmpty());
}

void MediaImportTest::probesOneAfterAnother()
{
    Engine engine;
    const QString missing = dir.filePath(QStringLiteral("nothing-here.wav"));
    QStringList finishedOrder;
    // Each change is searched for cues that newly have a result, which records the order in which
    // the probes ended. Stills are passed over by their mediaTracks key, as they have a length
    // without being probed.
    connect(&engine, &Engine::changed, &engine, [&] {
        for (const QJsonValue& value : std::as_const(engine.cues)) {
            const QJsonObject cue = value.toObject();
            const QString name = cue[QStringLiteral("name")].toString();
            if (!cue.contains(QStringLiteral("mediaTracks")) && probed(cue) && !finishedOrder.contains(name))
                finishedOrder << name;
        }
    });
    engine.addMedia({ clip, missing, tone, still, fakeVideo });
    // The missing file gets no cue but doesn't end the import. Five inputs give four cues, and its
    // message is still there after the later files were added.
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Media not found: ")) + missing);
    QCOMPARE(engine.cues.size(), 4);
    QCOMPARE(engine.selectedIndex, 0);
    // The first probe runs at once; the others wait in the order they were added.
    QVERIFY(engine.probing);
    QCOMPARE(engine.pendingProbes,
             QStringList({ engine.cues.at(1)[QStringLiteral("id")].toString(), engine.cues.at(3)[QStringLiteral("id")].toString() }));

    QTRY_VERIFY_WITH_TIMEOUT(idle(engine), 60000);
    // The broken file keeps its place in the order, so a failed probe must free the way for the
    // next just as a good one does.
    QCOMPARE(finishedOrder, QStringList({ "clip.mp4", "tone.wav", "broken.mov" }));

    for (const int index : { 0, 1 }) {
        const QJsonObject cue = engine.cues.at(index).toObject();
        const double expected = MediaFixtures::probedMs(engine.mediaPath(cue));
        QVERIFY(expected > 0);
        QVERIFY2(qAbs(cue[QStringLiteral("durationMs")].toDouble() - expected) <= FrameMs,
                 qPrintable(QStringLiteral("%1: %2 ms, ffprobe %3 ms").arg(cue[QStringLiteral("name")].toString())
                                .arg(cue[QStringLiteral("durationMs")].toDouble()).arg(expected)));
        QVERIFY(!cue.contains(QStringLiteral("durationError")));
    }
    const QJsonObject broken = engine.cues.at(3).toObject();
    // An unreadable length is marked by the error text with durationMs left out, so that it can't
    // be mistaken for a length of 0.
    QCOMPARE(broken[QStringLiteral("durationError")].toString(), I18n::ui(QStringLiteral("Dauer konnte nicht gelesen werden")));
    QVERIFY(!broken.contains(QStringLiteral("durationMs")));

    const QJsonObject cue = engine.cues.at(0).toObject();
    // 36 characters is a UUID without braces. The track ids of still images, checked further down,
    // have 38 because they keep them.
    QCOMPARE(cue[QStringLiteral("id")].toString().size(), 36);
    QCOMPARE(cue[QStringLiteral("mediaPath")].toString(), clip);
    // The fallback of -1 tells a stored 0 from a missing key, which would otherwise read as 0 too.
    QCOMPARE(cue[QStringLiteral("inMs")].toInt(-1), 0);
    QCOMPARE(cue[QStringLiteral("outMs")].toInt(-1), 0);
    QCOMPARE(cue[QStringLiteral("markers")], QJsonValue(QJsonArray()));
    QCOMPARE(cue[QStringLiteral("endAction")].toString(), QStringLiteral("Stop"));
    QVERIFY(!cue.contains(QStringLiteral("mediaTracks")));
    // Probing never loads anything into the engine's own player.
    QCOMPARE(engine.activeIndex, -1);
    QVERIFY(engine.player.source().isEmpty());
}

void MediaImportTest::stillImages_data()
{
    QTest::addColumn<QJsonValue>("imageDuration");
    QTest::addColumn<int>("expected");
    QTest::newRow("from the defaults") << QJsonValue(2500) << 2500;
    // Undefined stands for a defaults object without the key, which must fall back to 10000 ms.
    QTest::newRow("defaults without it") << QJsonValue(QJsonValue::Undefined) << 10000;
    // QJsonValue::toInt gives its fallback for a number with a fraction, so 2.5 leads to 10000 and
    // is not rounded to 2 or 3.
    QTest::newRow("not a whole number") << QJsonValue(2.5) << 10000;
}

void MediaImportTest::stillImages()
{
    QFETCH(QJsonValue, imageDuration);
    QFETCH(int, expected);
    Engine engine;
    engine.defaults.remove(QStringLiteral("imageDurationMs"));
    if (!imageDuration.isUndefined())
        engine.defaults.insert(QStringLiteral("imageDurationMs"), imageDuration);
    engine.addMedia({ still });
    QCOMPARE(engine.cues.size(), 1);
    // No event loop has run since addMedia, so the still's length and track must have been written
    // within the call.
    QVERIFY(!engine.probing && engine.pendingProbes.isEmpty());
    const QJsonObject cue = engine.cues.at(0).toObject();
    QCOMPARE(cue[QStringLiteral("durationMs")].toInt(), expected);
    const QJsonArray tracks = cue[QStringLiteral("mediaTracks")].toArray();
    QCOMPARE(tracks.size(), 1);
    const QJsonObject track = tracks.at(0).toObject();
    QCOMPARE(track[QStringLiteral("kind")].toString(), QStringLiteral("video"));
    QCOMPARE(track[QStringLiteral("mediaPath")].toString(), still);
    // The length is kept twice, in the cue and in its track, and the two must agree.
    QCOMPARE(track[QStringLiteral("imageDurationMs")].toInt(), expected);
    QCOMPARE(track[QStringLiteral("settings")], QJsonValue(QJsonObject()));
    QCOMPARE(track[QStringLiteral("id")].toString().size(), 38);
}

// An image that can't be decoded leaves no cue behind, unlike a broken video, which stays in the
// list with its error.
void MediaImportTest::unreadableImage()
{
    Engine engine;
    QSignalSpy changed(&engine, &Engine::changed);
    engine.addMedia({ fakeImage });
    QVERIFY(engine.cues.isEmpty());
    QCOMPARE(engine.lastError, I18n::ui(QStringLiteral("Bild konnte nicht geladen werden")) + QStringLiteral(": ") + fakeImage);
    QCOMPARE(engine.selectedIndex, -1);
    QCOMPARE(changed.count(), 2);
}

void MediaImportTest::relativeInputAndSelection()
{
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    Engine engine;
    engine.addMedia({ QStringLiteral("still.png") });
    // The working folder belongs to the whole process, so it is put back at once. The cue is
    // looked at only afterwards, which shows that its path was made absolute on import.
    QDir::setCurrent(previous);
    QCOMPARE(engine.cues.at(0)[QStringLiteral("mediaPath")].toString(), still);
    QCOMPARE(engine.cues.at(0)[QStringLiteral("name")].toString(), QStringLiteral("still.png"));

    // The same file twice is two cues; an existing selection stays.
    engine.selectedIndex = 0;
    engine.addMedia({ still, still });
    QCOMPARE(engine.cues.size(), 3);
    QCOMPARE(engine.selectedIndex, 0);
    QVERIFY(engine.cues.at(1)[QStringLiteral("id")] != engine.cues.at(2)[QStringLiteral("id")]);
}

// Removing the cue whose probe is running moves the clip from index 1 to 0. The tone's result must
// not land there, so a result has to be matched by cue id and not by position.
void MediaImportTest::removedWhileProbing()
{
    Engine engine;
    engine.addMedia({ tone, clip });
    QVERIFY(engine.probing);
    QVERIFY(engine.removeCues({ 0 }));
    QTRY_VERIFY_WITH_TIMEOUT(idle(engine), 40000);
    QCOMPARE(engine.cues.size(), 1);
    const QJsonObject cue = engine.cues.at(0).toObject();
    QCOMPARE(cue[QStringLiteral("name")].toString(), QStringLiteral("clip.mp4"));
    QVERIFY(qAbs(cue[QStringLiteral("durationMs")].toDouble() - MediaFixtures::probedMs(clip)) <= FrameMs);
}

void MediaImportTest::newProjectWhileProbing()
{
    Engine engine;
    engine.addMedia({ tone, clip });
    QVERIFY(engine.probing);
    // Read before newProject clears the cue list; afterwards the id could no longer be looked up.
    const QString toneId = engine.cues.at(0)[QStringLiteral("id")].toString();
    engine.newProject(QJsonObject());
    QVERIFY(engine.pendingProbes.isEmpty());
    // The running probe still finishes; it finds no cue and the queue stays empty.
    engine.cues.append(QJsonObject { { "id", "other" }, { "mediaPath", tone } });
    QTRY_VERIFY_WITH_TIMEOUT(!engine.probing, 40000);
    QCOMPARE(engine.cues.size(), 1);
    // The added cue uses the same file as the running probe and sits at the index its cue had. It
    // must stay without a length or error, since only its id differs.
    QVERIFY(!probed(engine.cues.at(0).toObject()));
    QVERIFY(!toneId.isEmpty());
}

LUMORIN_TEST_MAIN(MediaImportTest)
#include "mediaimport_test.moc"
