// An operator's session on the real main window, driven by object name on the test script's X
// display: a movie dropped onto the cue list, GO clicked, the preview shows the picture and the
// row its running marker while the sound card plays the tone, stop, the show saved and opened
// again in a new window showing the same table. And a window closed while the show plays:
// nothing sounds on afterwards.
#include "../output/nullsinks.h"
#include "engine/engine.h"
#include "mediafixtures.h"
#include "ui/player/cuemarker.h"
#include "ui/player/cuetable.h"
#include "ui/shell/window.h"
#include "video/videocanvas.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

constexpr int Patience = 30000;

// Root mean square of channels 1 and 2 over the recorded frames from `from` on.
double loudness(NullSinks::MonitorRecorder& monitor, qsizetype from)
{
    const qsizetype frames = monitor.frames();
    double sum = 0;
    qsizetype count = 0;
    for (qsizetype frame = std::max<qsizetype>(from, 0); frame < frames; ++frame) {
        for (int channel : { 0, 1 }) {
            const double sample = monitor.sample(frame, channel);
            sum += sample * sample;
            ++count;
        }
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

// Whether the sink falls silent soon after `mark` (frames recorded when the show was told to
// stop): within 3 s the last 0.3 s recorded after the mark is silent. The recording runs behind
// real time by the recorder's own latency, so the test waits for it instead of timing it; a show
// that sounds on keeps the 8 s tone going far beyond this wait.
bool fallsSilent(NullSinks::MonitorRecorder& monitor, qsizetype mark)
{
    constexpr qsizetype Tail = 48000 * 3 / 10;
    return QTest::qWaitFor([&] {
        const qsizetype frames = monitor.frames();
        return frames - mark >= Tail && loudness(monitor, frames - Tail) < 0.001;
    }, 3000);
}

// Share of pixels that are not near black.
double litShare(const QImage& image)
{
    qsizetype lit = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            lit += qGray(image.pixel(x, y)) > 40;
    }
    return double(lit) / double((image.width() / 2) * (image.height() / 2));
}

QPushButton* buttonWithText(QWidget& window, const QString& label)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == label)
            return button;
    }
    return nullptr;
}

QList<QStringList> tableTexts(const CueTable& table)
{
    QList<QStringList> rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        QStringList texts;
        for (int column = 0; column < table.columnCount(); ++column)
            texts << table.item(row, column)->text();
        rows << texts;
    }
    return rows;
}

// Drops local files onto the table as the desktop would: enter, move, drop.
bool dropFiles(CueTable& table, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &drop);
    return drop.isAccepted();
}

}

class WindowScriptedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void dropGoStopSaveReopen();
    void closingWhilePlayingLeavesNoSound();

private:
    // A window on a fresh engine with the movie dropped in, playing on the test's own sink.
    void buildShow();

    QTemporaryDir folder;
    QString movie;
    std::unique_ptr<NullSinks::SinkRecording> sink;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
    CueTable* table = nullptr;
};

void WindowScriptedTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    movie = folder.filePath(QStringLiteral("bars.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=8:sample_rate=48000", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                    "-c:a", "aac", "-shortest", movie }));
    sink = std::make_unique<NullSinks::SinkRecording>(QStringLiteral("lumorin_window_%1").arg(QCoreApplication::applicationPid()));
    if (!sink->problem().isEmpty())
        QSKIP(qPrintable(sink->problem()));
    QTRY_VERIFY_WITH_TIMEOUT(!NullSinks::output(sink->sinkName().toUtf8()).isNull(), Patience);
}

// The window goes before the engine it was built on, also after a failed test.
void WindowScriptedTest::cleanup()
{
    window.reset();
    engine.reset();
}

void WindowScriptedTest::buildShow()
{
    engine = std::make_unique<Engine>();
    engine->enableCueRuntime();
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    QVERIFY(table);
    QVERIFY(dropFiles(*table, { movie, folder.path() }));
    QCOMPARE(table->rowCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(table->item(0, 3)->text() != QStringLiteral("—"), Patience);
    // The cue plays on this test's own sink, as the audio device list would set it.
    QJsonObject cue = engine->cues.at(0).toObject();
    cue.insert(QStringLiteral("audioDevice"), NullSinks::cueDevice(sink->sinkName().toUtf8()));
    engine->cues.replace(0, cue);
    emit engine->changed();
}

void WindowScriptedTest::dropGoStopSaveReopen()
{
    buildShow();
    auto* preview = dynamic_cast<VideoCanvas*>(window->findChild<QWidget*>(QStringLiteral("PlayerPreview")));
    QVERIFY(preview);
    QVERIFY(litShare(preview->grab().toImage()) < 0.05);

    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Go")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(table->item(0, 0)->data(CueMarker::Role).toInt() & CueMarker::Running, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(litShare(preview->grab().toImage()) > 0.5, Patience);
    const qsizetype playingFrom = sink->recorder().frames();
    QTRY_VERIFY2_WITH_TIMEOUT(loudness(sink->recorder(), playingFrom) > 0.02, "the tone does not reach the sound card", Patience);

    QTest::mouseClick(buttonWithText(*window, QStringLiteral("■")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::StoppedState, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 0)->data(CueMarker::Role).toInt() & CueMarker::Running, 0, Patience);
    QVERIFY2(fallsSilent(sink->recorder(), sink->recorder().frames()), "sound goes on after stop");

    const QString show = folder.filePath(QStringLiteral("Show.lumorin"));
    QVERIFY2(engine->save(show), qPrintable(engine->lastError));
    const QList<QStringList> shown = tableTexts(*table);
    const QJsonArray cues = engine->cues;
    window.reset();
    engine.reset();

    Engine reopened;
    QVERIFY2(reopened.load(show), qPrintable(reopened.lastError));
    QCOMPARE(reopened.cues, cues);
    Window again(reopened);
    QCOMPARE(tableTexts(*dynamic_cast<CueTable*>(again.findChild<QWidget*>(QStringLiteral("CueList")))), shown);
}

void WindowScriptedTest::closingWhilePlayingLeavesNoSound()
{
    buildShow();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Go")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(engine->playbackState() == QMediaPlayer::PlayingState, Patience);
    const qsizetype playingFrom = sink->recorder().frames();
    QTRY_VERIFY2_WITH_TIMEOUT(loudness(sink->recorder(), playingFrom) > 0.02, "the tone does not reach the sound card", Patience);
    const qsizetype closing = sink->recorder().frames();
    // The show was built here and never saved: closing asks, and the operator drops it.
    QTimer discard;
    connect(&discard, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Discard)->click();
    });
    discard.start(10);
    QVERIFY(window->close());
    window.reset();
    QCOMPARE(engine->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY2(fallsSilent(sink->recorder(), closing), "sound goes on after the window closed");
}

QTEST_MAIN(WindowScriptedTest)
#include "windowscripted_test.moc"
