// The track preview strip on the selected cue: tags and fade drops written into the cue's
// per-kind `tracks`, fade drops that carry anything but a fade key refused, nothing written
// while no cue is selected (or the selection points past the list), the strip's length, and the
// view reset when another file is shown.
#include "engine/engine.h"
#include "timeline/fadedrag.h"
#include "timeline/trackpreview.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

// Without a media file the strip has no waveform and is 60 s long.
void oneCue(Engine& engine, const QString& mediaPath = {})
{
    QJsonObject cue { { "id", "cue" }, { "name", "Test" } };
    if (!mediaPath.isEmpty())
        cue.insert(QStringLiteral("mediaPath"), mediaPath);
    engine.cues = QJsonArray { cue };
    engine.selectedIndex = 0;
}

QJsonObject kind(const Engine& engine, const QString& name)
{
    return engine.cues.at(0).toObject().value(QStringLiteral("tracks")).toObject().value(name).toObject();
}

bool drop(QWidget& target, QPointF at, const QString& format, const QByteArray& payload)
{
    QMimeData data;
    data.setData(format, payload);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &dropped);
    return enter.isAccepted();
}

void wheel(QWidget& target, QPointF at, int delta)
{
    QWheelEvent event(at, target.mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&target, &event);
}

} // namespace

class TrackPreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void waveformOfTheSelectedCueIsDrawn();
    void tagWritesTheSelectedRowsKind();
    void fadeDrops_data();
    void fadeDrops();
    void noSelectedCueWritesNothing_data();
    void noSelectedCueWritesNothing();
    void lengthWithoutWaveform();
    void anotherFileResetsTheView();
    void notInteractiveIgnoresThePointer();

private:
    QTemporaryDir cache;
};

void TrackPreviewTest::initTestCase()
{
    // The waveform store keeps its peak files under the user's cache folder: a private one here.
    QVERIFY(cache.isValid());
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
}

// The strip on the window, as the operator sees it: once the selected cue's sound is analysed,
// its two channels are drawn in the audio row in their colours.
void TrackPreviewTest::waveformOfTheSelectedCueIsDrawn()
{
    const QString tone = cache.filePath(QStringLiteral("tone.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"), { "-n", "-r", "48000", "-c", "2", tone, "synth", "2", "sine", "440", "vol", "0.8" });
    QVERIFY(sox.waitForFinished(60000) && sox.exitCode() == 0);
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "cue" }, { "name", "Tone" }, { "mediaPath", tone }, { "durationMs", 2000 } } };
    engine.selectedIndex = 0;
    TrackPreview strip(engine);
    strip.resize(600, 240);
    // Pixels of each channel's colour in its half of the audio row (85..153).
    const auto drawn = [&](int top, const QColor& colour) {
        const QImage picture = strip.grab().toImage();
        int count = 0;
        for (int y = top; y < top + 34; ++y) {
            for (int x = 78; x < 78 + 504; ++x)
                count += picture.pixelColor(x, y) == colour ? 1 : 0;
        }
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn(85, QColor("#68dfc3")) > 500, 20000);
    QVERIFY(drawn(119, QColor("#39bca8")) > 500);
    QCOMPARE(strip.length(), 2000);
}

void TrackPreviewTest::tagWritesTheSelectedRowsKind()
{
    Engine engine;
    oneCue(engine, QStringLiteral("missing.wav"));
    TrackPreview strip(engine, nullptr, true);
    QSignalSpy changed(&engine, &Engine::changed);
    strip.setCursorMs(1234);
    strip.setSelectedRow(0);
    strip.tag(QStringLiteral("inMs"));
    strip.setCursorMs(5678);
    strip.setSelectedRow(1);
    strip.tag(QStringLiteral("syncMs"));
    QCOMPARE(kind(engine, QStringLiteral("video")).value(QStringLiteral("inMs")).toInteger(), 1234);
    QCOMPARE(kind(engine, QStringLiteral("audio")).value(QStringLiteral("syncMs")).toInteger(), 5678);
    QCOMPARE(changed.count(), 2);
}

void TrackPreviewTest::fadeDrops_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("value");
    const QString fade = QString::fromLatin1(FadeDrag::MimeType);
    // A 1096 px strip has a 1000 px span; without waveform it is 60 s long: 60 ms per pixel.
    QTest::newRow("fade in on the video row") << fade << QByteArray("fadeInMs") << 50 << "video" << "fadeInMs" << qint64(6000);
    QTest::newRow("fade out on the audio row") << fade << QByteArray("fadeOutMs") << 120 << "audio" << "fadeOutMs" << qint64(54000);
    QTest::newRow("fade out below the audio row") << fade << QByteArray("fadeOutMs") << 190 << "audio" << "fadeOutMs" << qint64(54000);
    QTest::newRow("in point") << fade << QByteArray("inMs") << 120 << "" << "" << qint64(0);
    QTest::newRow("a key of the cue") << fade << QByteArray("durationMs") << 120 << "" << "" << qint64(0);
    QTest::newRow("empty") << fade << QByteArray() << 120 << "" << "" << qint64(0);
    QTest::newRow("plain text") << "text/plain" << QByteArray("fadeInMs") << 120 << "" << "" << qint64(0);
}

void TrackPreviewTest::fadeDrops()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, payload);
    QFETCH(int, y);
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(qint64, value);
    Engine engine;
    oneCue(engine);
    TrackPreview strip(engine, nullptr, true);
    strip.resize(1096, 240);
    const QJsonArray before = engine.cues;
    const bool entered = drop(strip, QPointF(78 + 100, y), format, payload);
    QCOMPARE(entered, !key.isEmpty());
    if (key.isEmpty()) {
        QCOMPARE(engine.cues, before);
        return;
    }
    QCOMPARE(::kind(engine, kind).value(key).toInteger(), value);
    QCOMPARE(::kind(engine, kind).size(), 1);
}

void TrackPreviewTest::noSelectedCueWritesNothing_data()
{
    QTest::addColumn<int>("selected");
    QTest::newRow("none") << -1;
    QTest::newRow("past the list") << 3;
}

// The strip on the window shows whatever is selected; with nothing (valid) selected every edit
// is a no-op instead of a write at an index that does not exist.
void TrackPreviewTest::noSelectedCueWritesNothing()
{
    QFETCH(int, selected);
    Engine engine;
    oneCue(engine);
    engine.selectedIndex = selected;
    TrackPreview strip(engine, nullptr, true);
    strip.resize(1096, 240);
    strip.show();
    const QJsonArray before = engine.cues;
    QSignalSpy changed(&engine, &Engine::changed);
    strip.setCursorMs(500);
    strip.tag(QStringLiteral("inMs"));
    QVERIFY(drop(strip, QPointF(300, 50), QString::fromLatin1(FadeDrag::MimeType), "fadeInMs"));
    QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseMove(&strip, QPoint(260, 100));
    QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(260, 100));
    QCOMPARE(strip.length(), 60000);
    QVERIFY(!strip.grab().isNull());
    QCOMPARE(engine.cues, before);
    QCOMPARE(changed.count(), 0);
}

void TrackPreviewTest::lengthWithoutWaveform()
{
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "cue" }, { "name", "Short" }, { "durationMs", 10000 } },
                               QJsonObject { { "id", "long" }, { "name", "Long" }, { "durationMs", 90000 } } };
    engine.selectedIndex = 0;
    TrackPreview strip(engine, nullptr, true);
    QCOMPARE(strip.length(), 60000);
    engine.select(1);
    QCOMPARE(strip.length(), 90000);
}

void TrackPreviewTest::anotherFileResetsTheView()
{
    Engine engine;
    engine.cues = QJsonArray { QJsonObject { { "id", "a" }, { "mediaPath", "/nonexistent/one.wav" } },
                               QJsonObject { { "id", "b" }, { "mediaPath", "/nonexistent/one.wav" } },
                               QJsonObject { { "id", "c" }, { "mediaPath", "/nonexistent/two.wav" } } };
    engine.selectedIndex = 0;
    TrackPreview strip(engine, nullptr, true);
    strip.resize(1096, 240);
    wheel(strip, QPointF(600, 100), 120);
    wheel(strip, QPointF(600, 100), 120);
    QCOMPARE(strip.zoomFactor(), 2.25);
    QVERIFY(strip.scroll() > 0);
    engine.select(1);
    QCOMPARE(strip.zoomFactor(), 2.25);
    engine.select(2);
    QCOMPARE(strip.zoomFactor(), 1.0);
    QCOMPARE(strip.scroll(), 0.0);
}

void TrackPreviewTest::notInteractiveIgnoresThePointer()
{
    Engine engine;
    oneCue(engine);
    TrackPreview strip(engine);
    strip.resize(1096, 240);
    strip.show();
    const QJsonArray before = engine.cues;
    QVERIFY(!drop(strip, QPointF(300, 50), QString::fromLatin1(FadeDrag::MimeType), "fadeInMs"));
    QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(200, 50));
    QCOMPARE(strip.cursorMs(), 0);
    QCOMPARE(strip.selectedRow(), 1);
    QVERIFY(strip.toolTip().isEmpty());
    QCOMPARE(engine.cues, before);
}

QTEST_MAIN(TrackPreviewTest)
#include "trackpreview_test.moc"
