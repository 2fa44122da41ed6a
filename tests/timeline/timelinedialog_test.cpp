// The timeline dialog driven as an operator does on the X display: a two-track cue is opened,
// the first track's fade in placed and dragged longer by its handle, a DMX marker and a MIDI
// marker made at the playhead with their editors, and the dialog saved. The show's project
// file, written afterwards and read back, holds exactly those values. Cancel writes nothing,
// an edit of a cue removed meanwhile writes no cue, and closing the dialog while its preview
// plays leaves no stream of this process on the sound server.
#include "control/dmx/dmxmixer.h"
#include "control/midimessage.h"
#include "control/miditimeline.h"
#include "engine/engine.h"
#include "mediafixtures.h"
#include "nullsink.h"
#include "timeline/multitimeline.h"
#include "timeline/timelinedialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr int DeadlineMs = 20000;

// Runs the steps one after another on the dialog that is modal at the time; a step that
// returns false is tried again on the next tick (its dialog is not shown yet). Stops after the
// last step or at the deadline, closing whatever is left open.
class Script
{
public:
    using Step = std::function<bool(QWidget& modal)>;
    explicit Script(QList<Step> steps)
        : steps(std::move(steps))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        deadline.setRemainingTime(DeadlineMs * 3);
        timer.start();
    }

    int done = 0;

private:
    void tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (deadline.hasExpired()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        if (!modal || done >= steps.size())
            return;
        if (steps.at(done)(*modal))
            ++done;
    }

    QList<Step> steps;
    QTimer timer;
    QDeadlineTimer deadline;
};

QAbstractButton* standard(QWidget& dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog.findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

QPushButton* byText(QWidget& dialog, const QString& text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

MultiTimeline* timelineOf(QWidget& dialog)
{
    return static_cast<MultiTimeline*>(dialog.findChild<QWidget*>(QStringLiteral("MultiTimeline")));
}

int rows(QWidget& dialog, const QString& list)
{
    auto* table = dialog.findChild<QTableWidget*>(list);
    return table ? table->rowCount() : -1;
}

// Clicks later from the event loop: a click that opens a modal dialog returns only when it closes.
void clickLater(QAbstractButton* button)
{
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

int ownStreams()
{
    QByteArray listing;
    if (!NullSinks::pactl({ "list", "sink-inputs" }, &listing))
        return -1;
    return int(listing.count("application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + "\""));
}

}

class TimelineDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void scriptedEditIsSavedExactly();
    void cancelWritesNothing();
    void cueRemovedMeanwhileIsNotWritten();
    void closingWhilePreviewPlaysReleasesTheSoundCard();
    void noCueSelectedOpensNothing_data();
    void noCueSelectedOpensNothing();
    void proxyRenderShowsItsProgress();

private:
    QTemporaryDir folder;
    QString low;
    QString high;
    Engine show;
};

void TimelineDialogTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    QVERIFY(folder.isValid());
    low = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("low.wav"), 4.0);
    high = MediaFixtures::audioOnly(QDir(folder.path()), QStringLiteral("high.wav"), 4.0);
    QVERIFY(!low.isEmpty() && !high.isEmpty());
}

void TimelineDialogTest::init()
{
    show.cues = QJsonArray{ QJsonObject{
        { "id", "two-tracks" },
        { "name", "Two tracks" },
        { "mediaPath", low },
        { "durationMs", 4000 },
        { "mediaTracks", QJsonArray{ QJsonObject{ { "id", "{low}" }, { "kind", "audio" }, { "mediaPath", low }, { "settings", QJsonObject() } },
                                     QJsonObject{ { "id", "{high}" }, { "kind", "audio" }, { "mediaPath", high }, { "settings", QJsonObject() } } } } } };
    show.project.remove("dmxPresets");
    show.selectedIndex = 0;
}

void TimelineDialogTest::scriptedEditIsSavedExactly()
{
    qint64 draggedFadeMs = -1;
    const Script script({
        [&](QWidget& dialog) {
            MultiTimeline* timeline = timelineOf(dialog);
            QPushButton* fadeIn = byText(dialog, QStringLiteral("◿"));
            if (!timeline || !fadeIn || !timeline->isVisible())
                return false;
            timeline->setSelectedLane(0);
            fadeIn->click();
            // The handle stands at the fade's end; drag it 100 px later.
            const int y = timeline->yFor(0) + 20;
            const double from = TimelineGeometry(timeline->width(), timeline->length(), 1.0, 0.0, { true, true }).x(1000.0);
            QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(int(std::lround(from)), y));
            QTest::mouseMove(timeline, QPoint(int(std::lround(from)) + 100, y));
            QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(int(std::lround(from)) + 100, y));
            draggedFadeMs = timeline->at(std::lround(from) + 100);
            timeline->setPlayheadMs(1000);
            clickLater(dialog.findChild<QPushButton*>(QStringLiteral("AddDmxMarker")));
            return true;
        },
        [&](QWidget& editor) {
            auto* table = editor.findChild<QTableWidget*>(QStringLiteral("DmxMarkerActions"));
            if (!table)
                return false;
            editor.findChild<QLineEdit*>()->setText(QStringLiteral("Wash"));
            table->item(0, 2)->setText(QStringLiteral("10"));
            table->item(0, 3)->setText(QStringLiteral("10"));
            table->item(0, 4)->setText(QStringLiteral("200"));
            clickLater(standard(editor, QDialogButtonBox::Save));
            return true;
        },
        [&](QWidget& dialog) {
            // The editor's loop may hand over before the marker is placed.
            MultiTimeline* timeline = timelineOf(dialog);
            if (!timeline || rows(dialog, QStringLiteral("DmxMarkerList")) != 1)
                return false;
            timeline->setPlayheadMs(2000);
            clickLater(dialog.findChild<QPushButton*>(QStringLiteral("AddMidiMarker")));
            return true;
        },
        [&](QWidget& editor) {
            auto* table = editor.findChild<QTableWidget*>(QStringLiteral("MidiMarkerActions"));
            if (!table)
                return false;
            editor.findChild<QLineEdit*>()->setText(QStringLiteral("GO"));
            table->item(0, 2)->setText(QStringLiteral("64"));
            clickLater(standard(editor, QDialogButtonBox::Save));
            return true;
        },
        [&](QWidget& dialog) {
            if (!timelineOf(dialog) || rows(dialog, QStringLiteral("MidiMarkerList")) != 1)
                return false;
            clickLater(standard(dialog, QDialogButtonBox::Save));
            return true;
        },
    });
    { TimelineDialog dialog(show); }
    QCOMPARE(script.done, 5);
    QVERIFY(draggedFadeMs > 1000);

    const QString path = folder.filePath(QStringLiteral("edited.lumorin"));
    QVERIFY(show.save(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject cue = saved.value("cues").toArray().at(0).toObject();
    Engine reopened;
    QVERIFY(reopened.load(path));
    QCOMPARE(reopened.cues.at(0).toObject().value("markers"), cue.value("markers"));
    const QJsonArray tracks = cue.value("mediaTracks").toArray();
    QCOMPARE(tracks.size(), 2);
    QCOMPARE(tracks.at(0).toObject().value("settings").toObject().value("fadeInMs").toInteger(), draggedFadeMs);
    QVERIFY(!tracks.at(1).toObject().value("settings").toObject().contains("fadeInMs"));
    QCOMPARE(cue.value("tracks").toObject().value("audio").toObject().value("fadeInMs").toInteger(), draggedFadeMs);

    const QJsonArray markers = cue.value("markers").toArray();
    QCOMPARE(markers.size(), 1);
    const QJsonObject marker = markers.at(0).toObject();
    QCOMPARE(marker.value("name").toString(), QStringLiteral("Wash"));
    QCOMPARE(marker.value("positionMs").toInteger(), 1000);
    QCOMPARE(marker.value("id").toString().size(), 36);
    const QJsonObject dmx = marker.value("actions").toArray().at(0).toObject();
    QCOMPARE(dmx, (QJsonObject{ { "protocol", "sACN" }, { "universe", 1 }, { "channel", 10 }, { "channelEnd", 10 }, { "value", 200 },
                                { "transition", "Cut" }, { "fadeMs", 0 }, { "delayMs", 0 }, { "holdMs", -1 }, { "endAction", "Hold" } }));
    // A marker made with the editor from the placing button also becomes a preset.
    const QJsonArray presets = saved.value("dmxPresets").toArray();
    QCOMPARE(presets.size(), 1);
    QVERIFY(!presets.at(0).toObject().contains("positionMs"));

    // The show's DMX marker output plays the saved marker at its time, not a tick before.
    DmxMixer mixer;
    mixer.start(markers, 0);
    const auto channel10 = [&mixer] {
        const QByteArray levels = mixer.universes().value("sACN:1");
        return levels.size() >= 10 ? int(quint8(levels.at(9))) : 0;
    };
    mixer.advance(999);
    QCOMPARE(channel10(), 0);
    mixer.advance(1000);
    QCOMPARE(channel10(), 200);

    const QJsonArray midi = cue.value("midiMarkers").toArray();
    MidiTimeline midiOutput;
    midiOutput.start(midi, 0);
    QVERIFY(midiOutput.advance(1999).isEmpty());
    QCOMPARE(midiOutput.advance(2000), QList<quint32>({ midiMessage("Note", 1, 64, 127) }));
    QCOMPARE(midi.size(), 1);
    QCOMPARE(midi.at(0).toObject().value("name").toString(), QStringLiteral("GO"));
    QCOMPARE(midi.at(0).toObject().value("positionMs").toInteger(), 2000);
    QCOMPARE(midi.at(0).toObject().value("actions").toArray().at(0).toObject(),
             (QJsonObject{ { "type", "Note" }, { "channel", 1 }, { "number", 64 }, { "value", 127 }, { "delayMs", 0 }, { "holdMs", 200 } }));
}

void TimelineDialogTest::cancelWritesNothing()
{
    const QJsonArray cues = show.cues;
    const QJsonObject project = show.project;
    const Script script({ [&](QWidget& dialog) {
        MultiTimeline* timeline = timelineOf(dialog);
        if (!timeline)
            return false;
        timeline->setSelectedLane(1);
        timeline->setFade(true);
        timeline->addFiles(QStringLiteral("audio"), { low });
        clickLater(standard(dialog, QDialogButtonBox::Cancel));
        return true;
    } });
    { TimelineDialog dialog(show); }
    QCOMPARE(script.done, 1);
    QCOMPARE(show.cues, cues);
    QCOMPARE(show.project, project);
}

void TimelineDialogTest::cueRemovedMeanwhileIsNotWritten()
{
    bool warned = false;
    const Script script({ [&](QWidget& dialog) {
                             if (!timelineOf(dialog))
                                 return false;
                             show.cues = QJsonArray{ QJsonObject{ { "id", "other" }, { "name", "Other" } } };
                             clickLater(standard(dialog, QDialogButtonBox::Save));
                             return true;
                         },
                          [&](QWidget& box) {
                              auto* message = qobject_cast<QMessageBox*>(&box);
                              if (!message)
                                  return false;
                              warned = true;
                              clickLater(message->button(QMessageBox::Ok));
                              return true;
                          } });
    int changes = 0;
    const QMetaObject::Connection counting = connect(&show, &Engine::changed, this, [&] { ++changes; });
    { TimelineDialog dialog(show); }
    disconnect(counting);
    QVERIFY(warned);
    QCOMPARE(changes, 0);
    QCOMPARE(show.cues, (QJsonArray{ QJsonObject{ { "id", "other" }, { "name", "Other" } } }));
}

void TimelineDialogTest::closingWhilePreviewPlaysReleasesTheSoundCard()
{
    QCOMPARE(ownStreams(), 0);
    int streamsWhilePlaying = 0;
    const Script script({ [&](QWidget& dialog) {
                             QPushButton* play = byText(dialog, QStringLiteral("▶ / ■"));
                             if (!play)
                                 return false;
                             play->click();
                             return true;
                         },
                          [&](QWidget& dialog) {
                              streamsWhilePlaying = ownStreams();
                              if (streamsWhilePlaying <= 0)
                                  return false;
                              qobject_cast<QDialog*>(&dialog)->reject();
                              return true;
                          } });
    { TimelineDialog dialog(show); }
    QCOMPARE(script.done, 2);
    QVERIFY(streamsWhilePlaying > 0);
    QTRY_COMPARE_WITH_TIMEOUT(ownStreams(), 0, DeadlineMs);
}

void TimelineDialogTest::noCueSelectedOpensNothing_data()
{
    QTest::addColumn<int>("selected");
    QTest::newRow("none") << -1;
    QTest::newRow("past the list") << 1;
}

void TimelineDialogTest::noCueSelectedOpensNothing()
{
    QFETCH(int, selected);
    show.selectedIndex = selected;
    const QJsonArray cues = show.cues;
    bool opened = false;
    const Script script({ [&](QWidget& dialog) {
        opened = true;
        qobject_cast<QDialog*>(&dialog)->reject();
        return true;
    } });
    { TimelineDialog dialog(show); }
    QTest::qWait(100);
    QVERIFY(!opened);
    QCOMPARE(show.cues, cues);
}

// The proxy of a linked cue rendered from the dialog: its progress shows while ffmpeg works, the
// status then reads ready, and the render reaches only the preview until Save.
void TimelineDialogTest::proxyRenderShowsItsProgress()
{
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    qputenv("LUMORIN_PROXY_CACHE", cache.path().toUtf8());
    const QString picture = folder.filePath(QStringLiteral("picture.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=50:duration=2", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", picture }));
    QJsonObject cue = show.cues.at(0).toObject();
    cue.insert("linked", true);
    cue.insert("audioMode", "Stereo");
    cue.insert("durationMs", 2000);
    cue.insert("mediaTracks", QJsonArray{ QJsonObject{ { "id", "{picture}" }, { "kind", "video" }, { "mediaPath", picture }, { "settings", QJsonObject() } },
                                          QJsonObject{ { "id", "{low}" }, { "kind", "audio" }, { "mediaPath", low }, { "settings", QJsonObject() } } });
    show.cues.replace(0, cue);
    const QJsonArray cues = show.cues;
    bool progressShown = false;
    QString status;
    const Script script({ [&](QWidget& dialog) {
                             auto* create = dialog.findChild<QPushButton*>(QStringLiteral("CreateProxy"));
                             if (!create || !create->isVisible())
                                 return false;
                             clickLater(create);
                             return true;
                         },
                          [&](QWidget& modal) {
                              if (!qobject_cast<QProgressDialog*>(&modal))
                                  return false;
                              progressShown = true;
                              return true;
                          },
                          [&](QWidget& dialog) {
                              auto* disable = dialog.findChild<QPushButton*>(QStringLiteral("DisableProxy"));
                              if (!disable || !disable->isEnabled())
                                  return false;
                              for (QLabel* label : dialog.findChildren<QLabel*>())
                                  if (label->text().startsWith(QLatin1String("Proxy ready")))
                                      status = label->text();
                              qobject_cast<QDialog*>(&dialog)->reject();
                              return true;
                          } });
    { TimelineDialog dialog(show); }
    qunsetenv("LUMORIN_PROXY_CACHE");
    QCOMPARE(script.done, 3);
    QVERIFY(progressShown);
    QCOMPARE(status, QStringLiteral("Proxy ready · single-decoder playback after saving"));
    QCOMPARE(show.cues, cues);
}

QTEST_MAIN(TimelineDialogTest)
#include "timelinedialog_test.moc"
