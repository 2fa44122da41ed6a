// What the timeline dialog's Save writes into the show: the edited cue in place of the first cue
// with its id, its per-kind `tracks` rebuilt from its first track of each kind, the project's DMX
// presets, and one change announced; a cue removed meanwhile is written nowhere.
#include "engine/engine.h"
#include "timeline/timelinewriteback.h"

#include <QJsonArray>
#include <QTest>

namespace {

// Settings are a QJsonValue rather than an object, so a track can also carry null or leave the key
// out.
QJsonObject track(const QString& kind, const QJsonValue& settings)
{
    QJsonObject made{ { "kind", kind }, { "mediaPath", kind + ".wav" } };
    // A default-constructed QJsonValue is Null, not Undefined, so it is stored as null. Only an
    // Undefined value leaves the key out.
    if (!settings.isUndefined())
        made.insert("settings", settings);
    return made;
}

}

class TimelineWriteBackTest : public QObject
{
    Q_OBJECT

private slots:
    void trackMirror_data();
    void trackMirror();
    void writesFirstCueOfTheId();
    void removedCueIsWrittenNowhere();
};

void TimelineWriteBackTest::trackMirror_data()
{
    QTest::addColumn<QJsonArray>("tracks");
    QTest::addColumn<QJsonObject>("mirror");
    const QJsonObject a{ { "inMs", 1 } };
    const QJsonObject b{ { "inMs", 2 } };
    const QJsonObject v{ { "fadeInMs", 3 } };
    // Both audio tracks differ in inMs, 1 and 2, so the mirror shows which one was taken: the
    // first, with 1.
    QTest::newRow("first of each kind") << QJsonArray{ track("audio", a), track("audio", b), track("video", v) }
                                        << QJsonObject{ { "audio", a }, { "video", v } };
    // Null settings still give their kind an entry in the mirror, with null as its value.
    QTest::newRow("a track without settings") << QJsonArray{ track("video", QJsonValue()), track("audio", b) }
                                              << QJsonObject{ { "video", QJsonValue::Null }, { "audio", b } };
    QTest::newRow("no tracks") << QJsonArray() << QJsonObject();
}

void TimelineWriteBackTest::trackMirror()
{
    QFETCH(QJsonArray, tracks);
    QFETCH(QJsonObject, mirror);
    // The stale entry makes sure that the mirror is built anew: merging into the old object would
    // leave it there and fail each row, the one without tracks included.
    const QJsonObject cue{ { "id", "c" }, { "mediaTracks", tracks }, { "tracks", QJsonObject{ { "stale", 1 } } } };
    // toObject() turns a missing value into an empty object, so the row without tracks accepts an
    // absent key too.
    QCOMPARE(withTrackMirror(cue).value("tracks").toObject(), mirror);
}

void TimelineWriteBackTest::writesFirstCueOfTheId()
{
    Engine show;
    const QJsonObject other{ { "id", "other" }, { "name", "Other" } };
    const QJsonObject twin{ { "id", "edited" }, { "name", "Second of the id" } };
    // The id occurs twice with another cue between, so a write to the last match, or to every
    // match, would change the twin.
    show.cues = { QJsonObject{ { "id", "edited" }, { "name", "Before" } }, other, twin };
    show.project.insert("name", "Show");
    int changes = 0;
    // Sender and receiver live in the same thread, so the lambda runs during the emit and the
    // count is complete when writeTimelineCue() returns.
    connect(&show, &Engine::changed, this, [&] { ++changes; });
    const QJsonArray presets{ QJsonObject{ { "name", "Wash" } } };
    QVERIFY(writeTimelineCue(show, "edited", QJsonObject{ { "id", "edited" }, { "name", "After" } }, presets));
    QCOMPARE(changes, 1);
    QCOMPARE(show.cues.at(0).toObject().value("name").toString(), QStringLiteral("After"));
    // The edited cue carries no mediaTracks, so its mirror has nothing to hold.
    QCOMPARE(show.cues.at(0).toObject().value("tracks").toObject(), QJsonObject());
    QCOMPARE(show.cues.at(1).toObject(), other);
    QCOMPARE(show.cues.at(2).toObject(), twin);
    QCOMPARE(show.project.value("dmxPresets").toArray(), presets);
    // Only the presets are replaced in the project; its other keys stay.
    QCOMPARE(show.project.value("name").toString(), QStringLiteral("Show"));
}

// A cue whose id is no longer in the show gives false, with no change announced and the cue list
// as it was.
void TimelineWriteBackTest::removedCueIsWrittenNowhere()
{
    Engine show;
    const QJsonArray cues{ QJsonObject{ { "id", "other" } } };
    show.cues = cues;
    // Old presets are put in first, so the last check can tell a replacement from a list left
    // alone.
    show.project.insert("dmxPresets", QJsonArray{ QJsonObject{ { "name", "Old" } } });
    int changes = 0;
    connect(&show, &Engine::changed, this, [&] { ++changes; });
    const QJsonArray presets{ QJsonObject{ { "name", "New" } } };
    QVERIFY(!writeTimelineCue(show, "gone", QJsonObject{ { "id", "gone" } }, presets));
    QCOMPARE(changes, 0);
    QCOMPARE(show.cues, cues);
    // The presets made while the dialog was open are kept all the same.
    QCOMPARE(show.project.value("dmxPresets").toArray(), presets);
}

QTEST_MAIN(TimelineWriteBackTest)
#include "timelinewriteback_test.moc"
