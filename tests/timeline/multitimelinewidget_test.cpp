// The timeline as an operator meets it on the screen: a fade handle dragged with the mouse on the
// shown widget changes the lane's fade, the handle is drawn where the new fade ends, and the
// preview is not sought while the fade is dragged.
#include "engine/engine.h"
#include "timeline/multitimeline.h"

#include <QJsonArray>
#include <QTest>

class MultiTimelineWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void dragFadeIn();
};

void MultiTimelineWidgetTest::dragFadeIn()
{
    Engine engine;
    const QJsonObject lane { { "id", "{a}" }, { "kind", "audio" }, { "mediaPath", "/nonexistent/a.wav" },
                             { "sourceDurationMs", 10000 }, { "offsetMs", 0 },
                             { "settings", QJsonObject { { "inMs", 1000 }, { "fadeInMs", 500 } } } };
    engine.cues = QJsonArray { QJsonObject { { "id", "cue" }, { "durationMs", 10000 }, { "mediaTracks", QJsonArray { lane } } } };
    MultiTimeline timeline(engine);
    timeline.resize(1110, 420); // 1 px = 10 ms
    timeline.show();
    QVERIFY(QTest::qWaitForWindowExposed(&timeline));
    QList<qint64> seeks;
    timeline.setSeekHandler([&](qint64 ms) { seeks << ms; });

    const int top = timeline.yFor(0);
    const QPoint handle(92 + 150, top + 40); // in 1000 + fade 500 = 1500 ms
    QTest::mousePress(&timeline, Qt::LeftButton, {}, handle);
    for (int x = handle.x() + 10; x <= 92 + 300; x += 10)
        QTest::mouseMove(&timeline, QPoint(x, handle.y()));
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(92 + 300, handle.y()));

    const QJsonObject settings = engine.cues.at(0).toObject().value(QStringLiteral("mediaTracks")).toArray().at(0).toObject()
                                     .value(QStringLiteral("settings")).toObject();
    QCOMPARE(settings.value(QStringLiteral("fadeInMs")).toInteger(), 2000);
    QCOMPARE(seeks, (QList<qint64> { 1500 }));
    QCOMPARE(timeline.playheadMs(), 3000);

    // The handle (an 8 x 8 square in the fade colour) now sits at 3000 ms, at the top of the lane.
    const QImage picture = timeline.grab().toImage();
    const QColor fade("#d7a4fa");
    QCOMPARE(picture.pixelColor(92 + 300 - 2, top + 4), fade);
    QVERIFY(picture.pixelColor(92 + 150 - 2, top + 4) != fade);
}

QTEST_MAIN(MultiTimelineWidgetTest)
#include "multitimelinewidget_test.moc"
