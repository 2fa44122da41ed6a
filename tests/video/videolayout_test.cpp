/*
 * Checks the pure value side of VideoLayout: how a stored layout record is cleaned, where a
 * picture lands in its target, which canvas size a cue gets and whether a cue counts as having
 * video. The larger tests are pairs: Qt Test calls the slot with the _data suffix first to fill a
 * table, then runs the slot of the same name once per row, and QFETCH reads the columns by name. A
 * column's name and type must therefore agree in both slots. The tests share no state, so their
 * order does not matter.
 */
#include "video/videolayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace {

// A record that fails to parse becomes an empty object without any message, so a typo in a test
// record looks like a record with no settings. Every single quote is replaced, so a value cannot
// contain an apostrophe.
QJsonObject object(const char* json)
{
    // Records are written with single quotes here to keep them readable.
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

} // namespace

// Qt Test finds the tests through the private slots, so a new test has to be declared in that
// section to run at all.
class VideoLayoutTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The result must hold exactly these eleven keys. Unknown keys such as 'fitMode' are dropped,
    // not carried along, and key order plays no part in comparing JSON objects.
    void emptyRecordGetsEveryDefault()
    {
        const QJsonObject expected = object("{'cropTop':0,'cropBottom':0,'cropLeft':0,'cropRight':0,'shiftX':0, 'shiftY':0,'rotation':0,'fit':'width','background':'#000000','noBackground':false,'effects':[]}");
        QCOMPARE(VideoLayout::normalise({}), expected);
        QCOMPARE(VideoLayout::normalise(object("{'unknown':1,'fitMode':'height'}")), expected);
    }

    // Each row stores one or two settings and names the single key to check. Out-of-range numbers
    // are limited to the nearest bound, while values of the wrong type fall back to the default
    // instead of being converted.
    void normaliseValues_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("crop above 99") << object("{'cropLeft':99.5}") << "cropLeft" << QJsonValue(99);
        QTest::newRow("negative crop") << object("{'cropLeft':-4}") << "cropLeft" << QJsonValue(0);
        QTest::newRow("crop as text") << object("{'cropLeft':'30'}") << "cropLeft" << QJsonValue(0);
        // Opposite crops may take at most 99 percent together. Here 60 + 60 = 120, so both are
        // scaled by 99/120 and become 49.5.
        QTest::newRow("pair over 99 left") << object("{'cropLeft':60,'cropRight':60}") << "cropLeft" << QJsonValue(49.5);
        QTest::newRow("pair over 99 right") << object("{'cropLeft':60,'cropRight':60}") << "cropRight" << QJsonValue(49.5);
        // The same factor applies to unequal crops: 70 × 99/120 = 57.75 and 50 × 99/120 = 41.25,
        // which add up to 99 again.
        QTest::newRow("pair keeps ratio") << object("{'cropTop':70,'cropBottom':50}") << "cropTop" << QJsonValue(57.75);
        QTest::newRow("pair keeps ratio bottom") << object("{'cropTop':70,'cropBottom':50}") << "cropBottom" << QJsonValue(41.25);
        // 40 + 59 is exactly the limit, so nothing is scaled.
        QTest::newRow("pair at exactly 99") << object("{'cropTop':40,'cropBottom':59}") << "cropBottom" << QJsonValue(59);
        QTest::newRow("shift above range") << object("{'shiftX':250}") << "shiftX" << QJsonValue(100);
        QTest::newRow("huge negative shift") << object("{'shiftY':-1e308}") << "shiftY" << QJsonValue(-100);
        // Rotations are brought into -180 to 180 by taking away whole turns: 450 - 360 = 90.
        QTest::newRow("rotation 450") << object("{'rotation':450}") << "rotation" << QJsonValue(90);
        QTest::newRow("rotation -180 stays") << object("{'rotation':-180}") << "rotation" << QJsonValue(-180);
        // Both ends of the range can occur. The expected values match an IEEE remainder by 360,
        // where a tie goes to the even number of turns: 900 is 2.5 turns and loses two, leaving
        // 180, while 540 is 1.5 turns and also loses two, leaving -180. A plain modulo would give
        // both the same sign.
        QTest::newRow("rotation 900") << object("{'rotation':900}") << "rotation" << QJsonValue(180);
        QTest::newRow("rotation 540") << object("{'rotation':540}") << "rotation" << QJsonValue(-180);
        QTest::newRow("rotation -190") << object("{'rotation':-190}") << "rotation" << QJsonValue(170);
        QTest::newRow("rotation 270") << object("{'rotation':270}") << "rotation" << QJsonValue(-90);
        QTest::newRow("fit height") << object("{'fit':'height'}") << "fit" << QJsonValue("height");
        // The fit name is compared with case, so 'Height' is unknown and gives the default.
        QTest::newRow("fit capitalised") << object("{'fit':'Height'}") << "fit" << QJsonValue("width");
        QTest::newRow("fit wrong type") << object("{'fit':1}") << "fit" << QJsonValue("width");
        // Eight digits are read as alpha first, then red, green and blue. The alpha is dropped and
        // the colour is written back as six lower-case digits.
        QTest::newRow("background with alpha") << object("{'background':'#80FF0000'}") << "background" << QJsonValue("#ff0000");
        QTest::newRow("background keyword") << object("{'background':'red'}") << "background" << QJsonValue("#ff0000");
        QTest::newRow("background short form") << object("{'background':'#0F0'}") << "background" << QJsonValue("#00ff00");
        QTest::newRow("background no colour") << object("{'background':'stage blue'}") << "background" << QJsonValue("#000000");
        QTest::newRow("background number") << object("{'background':12}") << "background" << QJsonValue("#000000");
        QTest::newRow("noBackground true") << object("{'noBackground':true}") << "noBackground" << QJsonValue(true);
        // Only a real JSON boolean counts; neither the text 'true' nor the number 1 switches the
        // background off.
        QTest::newRow("noBackground as text") << object("{'noBackground':'true'}") << "noBackground" << QJsonValue(false);
        QTest::newRow("noBackground as number") << object("{'noBackground':1}") << "noBackground" << QJsonValue(false);
        QTest::newRow("effects not an array") << object("{'effects':{'type':'blur'}}") << "effects" << QJsonValue(QJsonArray());
    }
    // The size check catches a key that was added or lost, even when the key under test has the
    // right value.
    void normaliseValues()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, key);
        QFETCH(QJsonValue, expected);
        const QJsonObject record = VideoLayout::normalise(stored);
        QCOMPARE(record.size(), 11);
        QCOMPARE(record.value(key), expected);
    }

    // JSON text cannot carry NaN or infinities, but records built in code can.
    void nonFiniteNumbersFallBack()
    {
        // Non-finite numbers give the default and are not limited: an infinite cropTop becomes 0,
        // not 99, whereas the finite -1e308 in the table above ends at -100.
        QJsonObject stored;
        stored.insert("shiftX", std::numeric_limits<double>::quiet_NaN());
        stored.insert("cropTop", std::numeric_limits<double>::infinity());
        stored.insert("rotation", -std::numeric_limits<double>::infinity());
        const QJsonObject record = VideoLayout::normalise(stored);
        QCOMPARE(record.value("shiftX").toDouble(), 0.0);
        QCOMPARE(record.value("cropTop").toDouble(), 0.0);
        QCOMPARE(record.value("rotation").toDouble(), 0.0);
    }

    // Normalising a clean record must change nothing. The input picks values that are rewritten
    // the first time: the crops shrink to a sum of 99, 540 becomes -180 and the colour name
    // becomes hex digits. Each result has to pass through a second time unchanged.
    void normaliseIsStable()
    {
        const QJsonObject once = VideoLayout::normalise(object("{'cropTop':70,'cropBottom':50,'rotation':540,'background':'teal'}"));
        QCOMPARE(VideoLayout::normalise(once), once);
    }

    // The expected source is the cropped part in frame pixels. The expected target is the
    // rectangle before rotation, so for a quarter turn its width and height are still those of the
    // unturned picture.
    void geometry_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<QRectF>("target");
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<QRectF>("expectedSource");
        QTest::addColumn<QRectF>("expectedTarget");
        QTest::newRow("same aspect, width") << QSizeF(1920, 1080) << QRectF(0, 0, 1280, 720) << QJsonObject()
                                            << QRectF(0, 0, 1920, 1080) << QRectF(0, 0, 1280, 720);
        QTest::newRow("same aspect, height") << QSizeF(1920, 1080) << QRectF(0, 0, 1280, 720) << object("{'fit':'height'}")
                                             << QRectF(0, 0, 1920, 1080) << QRectF(0, 0, 1280, 720);
        // Turned by 90 degrees, the frame is 1080 wide, so filling 1280 needs a scale of
        // 1280/1080. That makes the unturned rectangle 2275.56 by 1280, centred on (640, 360) and
        // reaching past the target.
        QTest::newRow("quarter turn, width") << QSizeF(1920, 1080) << QRectF(0, 0, 1280, 720) << object("{'rotation':90}")
                                             << QRectF(0, 0, 1920, 1080)
                                             << QRectF(640 - 1137.7777778, 360 - 640, 2275.5555556, 1280);
        // By height, the turned frame is 1920 tall and the scale is 720/1920 = 0.375, giving 720
        // by 405 around the same centre.
        QTest::newRow("quarter turn, height") << QSizeF(1920, 1080) << QRectF(0, 0, 1280, 720)
                                              << object("{'rotation':90,'fit':'height'}") << QRectF(0, 0, 1920, 1080)
                                              << QRectF(280, 157.5, 720, 405);
        QTest::newRow("portrait, width") << QSizeF(1080, 1920) << QRectF(0, 0, 1920, 1080) << QJsonObject()
                                         << QRectF(0, 0, 1080, 1920) << QRectF(0, 540 - 1706.6666667, 1920, 3413.3333333);
        QTest::newRow("portrait, height") << QSizeF(1080, 1920) << QRectF(0, 0, 1920, 1080) << object("{'fit':'height'}")
                                          << QRectF(0, 0, 1080, 1920) << QRectF(960 - 303.75, 0, 607.5, 1080);
        // Cropping leaves 70 by 80 pixels starting at (10, 5). The scale is 200/70, so the height
        // is 228.57. The centre (100, 50) moves by 10 percent of 200 and -20 percent of 100 to
        // (120, 30).
        QTest::newRow("crops and shifts") << QSizeF(100, 100) << QRectF(0, 0, 200, 100)
                                          << object("{'cropLeft':10,'cropRight':20,'cropTop':5,'cropBottom':15,'shiftX':10,'shiftY':-20}")
                                          << QRectF(10, 5, 70, 80) << QRectF(120 - 100, 30 - 114.2857143, 200, 228.5714286);
        // The shift is a share of the whole target width, added to the centred position.
        QTest::newRow("full shift moves by the width") << QSizeF(100, 100) << QRectF(10, 0, 100, 100) << object("{'shiftX':100}")
                                                       << QRectF(0, 0, 100, 100) << QRectF(110, 0, 100, 100);
        // The smallest strip the crop limit allows: 1 percent of 1000 is 10 pixels, scaled by
        // 100/200 to a height of 5 and centred at 50.
        QTest::newRow("one percent left") << QSizeF(200, 1000) << QRectF(0, 0, 100, 100) << object("{'cropTop':50,'cropBottom':49}")
                                          << QRectF(0, 500, 200, 10) << QRectF(0, 47.5, 100, 5);
        // An empty source or target has no usable scale, so both rectangles are expected to be all
        // zero.
        QTest::newRow("empty source") << QSizeF(0, 0) << QRectF(0, 0, 100, 100) << QJsonObject() << QRectF() << QRectF();
        QTest::newRow("empty target") << QSizeF(100, 100) << QRectF(0, 0, 0, 100) << QJsonObject() << QRectF() << QRectF();
    }
    // The expected numbers are typed with rounded decimals, so each coordinate may differ by up to
    // 1e-4. A NaN in a result fails too, because comparing it is never true.
    void geometry()
    {
        QFETCH(QSizeF, source);
        QFETCH(QRectF, target);
        QFETCH(QJsonObject, layout);
        QFETCH(QRectF, expectedSource);
        QFETCH(QRectF, expectedTarget);
        const VideoLayout::Geometry g = VideoLayout::geometry(source, target, layout);
        auto near = [](const QRectF& a, const QRectF& b) {
            return std::abs(a.x() - b.x()) < 1e-4 && std::abs(a.y() - b.y()) < 1e-4
                && std::abs(a.width() - b.width()) < 1e-4 && std::abs(a.height() - b.height()) < 1e-4;
        };
        QVERIFY2(near(g.source, expectedSource), qPrintable(QString("source %1,%2 %3x%4").arg(g.source.x()).arg(g.source.y()).arg(g.source.width()).arg(g.source.height())));
        QVERIFY2(near(g.target, expectedTarget), qPrintable(QString("target %1,%2 %3x%4").arg(g.target.x()).arg(g.target.y()).arg(g.target.width()).arg(g.target.height())));
    }

    // Whatever does not lead to a usable output falls back to 1920 by 1080 as a whole. A width of
    // 0 beside a height of 720 does not give a mixed size.
    void configuredCanvas_data()
    {
        QTest::addColumn<QJsonObject>("cue");
        QTest::addColumn<QJsonObject>("project");
        QTest::addColumn<QSize>("expected");
        // Output '7' is there for the cue that names the number 7: ids match only as text, and a
        // loose match would show up as 640 by 480.
        const QJsonObject project = object("{'outputs':[{'id':'a','width':0,'height':720},{'id':'b','width':1280,'height':720}, {'id':'7','width':640,'height':480},{'id':'c','width':'800','height':600}]}");
        QTest::newRow("named output") << object("{'outputId':'b'}") << project << QSize(1280, 720);
        QTest::newRow("zero width") << object("{'outputId':'a'}") << project << QSize(1920, 1080);
        QTest::newRow("number against text") << object("{'outputId':7}") << project << QSize(1920, 1080);
        QTest::newRow("size as text") << object("{'outputId':'c'}") << project << QSize(1920, 1080);
        QTest::newRow("no output named") << QJsonObject() << project << QSize(1920, 1080);
        QTest::newRow("outputs not an array") << object("{'outputId':'b'}") << object("{'outputs':{}}") << QSize(1920, 1080);
    }
    void configuredCanvas()
    {
        QFETCH(QJsonObject, cue);
        QFETCH(QJsonObject, project);
        QFETCH(QSize, expected);
        QCOMPARE(VideoLayout::configuredCanvas(cue, project), expected);
    }

    // A track list decides before the file name does: audio tracks alone make an .mp4 count as
    // having no video, and a video track makes a .wav count. Without tracks the file extension
    // decides, in any case, while the track kind must be lower-case.
    void hasVideo()
    {
        QVERIFY(!VideoLayout::hasVideo(object("{'mediaPath':'clip.mp4','mediaTracks':[{'kind':'audio'}]}")));
        QVERIFY(VideoLayout::hasVideo(object("{'mediaPath':'song.wav','mediaTracks':[{'kind':'audio'},{'kind':'video'}]}")));
        QVERIFY(!VideoLayout::hasVideo(object("{'mediaTracks':[{'kind':'Video'}]}")));
        QVERIFY(VideoLayout::hasVideo(object("{'mediaPath':'show/clip.MP4'}")));
        QVERIFY(!VideoLayout::hasVideo(object("{'mediaPath':'song.wav'}")));
    }
};

// These tests handle only JSON and geometry, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(VideoLayoutTest)
#include "videolayout_test.moc"
