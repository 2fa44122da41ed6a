// The timeline dialog driven as an operator does on the X display: a two-track cue is opened,
// the first track's fade in placed and dragged longer by its handle, a DMX marker and a MIDI
// marker made at the playhead with their editors, and the dialog saved. The show's project
// file, written afterwards and read back, holds exactly those values, and that very file run as
// a headless show (cue runtime, DMX and MIDI runtimes, no window) puts the DMX marker's levels on
// the wire at its time (tshark on lo, in a network namespace of the test's own), sends the MIDI
// marker through the loopback MIDI system and is heard fading in along the fade's line on a
// null sink of the test's own. Cancel writes nothing,
// an edit of a cue removed meanwhile writes no cue, and closing the dialog while its preview
// plays leaves no stream of this process on the sound server.
#include "../control/dmxpacketcapture.h"
#include "../control/ownnetwork.h"
#include "control/dmx/dmxmixer.h"
#include "control/dmx/dmxruntime.h"
#include "control/midimessage.h"
#include "control/midiruntime.h"
#include "control/miditimeline.h"
#include "engine/engine.h"
#include "mediafixtures.h"
#include "nullsink.h"
#include "nullsinkrecording.h"
#include "pcmrecording.h"
#include "platform/midi/loopbackmidiports.h"
#include "runtime/cueruntime.h"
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
#include <QPointF>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace {

constexpr int DeadlineMs = 20000;

// The two tracks are tones far apart, so that the level of each is read from the mix of both:
// a 20 ms window holds whole periods of 250 Hz and of 1 kHz alike.
constexpr double LowHz = 250;
constexpr double HighHz = 1000;
constexpr qint64 WindowFrames = PcmRecording::Rate / 50;
constexpr qint64 DmxMarkerMs = 1000;
constexpr qint64 MidiMarkerMs = 2000;
// The show sends DMX five times a second: a marker whose levels waited for the next packet of
// that pace would reach the wire up to 200 ms late.
constexpr int WireRate = 5;
const QString OwnSink = QStringLiteral("lumorin_timeline_show");

QString tone(const QDir& dir, const QString& name, double hz)
{
    const QString path = dir.filePath(name);
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:duration=4:sample_rate=48000").arg(hz),
                                   "-ac", "2", path })
        ? path
        : QString();
}

// Seconds since the epoch, as tshark stamps what it captures.
double epochS()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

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

}

class TimelineDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void scriptedEditIsSavedExactly();
    void savedShowPlaysHeadless();
    void cancelWritesNothing();
    void cueRemovedMeanwhileIsNotWritten();
    void closingWhilePreviewPlaysReleasesTheSoundCard();
    void noCueSelectedOpensNothing_data();
    void noCueSelectedOpensNothing();
    void proxyRenderShowsItsProgress();

private:
    // What the scripted edit did and where the show was saved after it.
    struct Edit
    {
        int steps = 0;
        qint64 fadeInMs = -1;
        QString path;
    };
    // What the headless run of the saved show did, on its own clocks.
    struct Run
    {
        bool ended = false;
        double dmxMarkerDueS = -1; // when the runtime clock reached the DMX marker, since the epoch
        QList<QPair<quint32, qint64>> midi; // each message with the cue time it was seen at
    };

    const Edit& editedShow();
    Run playHeadless(const QString& path, MidiPlatform::LoopbackMidi& loopback);

    QTemporaryDir folder;
    QString low;
    QString high;
    std::unique_ptr<NullSinks::ExtraSink> sink;
    Engine show;
    std::optional<Edit> edit;
};

void TimelineDialogTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    QVERIFY(folder.isValid());
    low = tone(QDir(folder.path()), QStringLiteral("low.wav"), LowHz);
    high = tone(QDir(folder.path()), QStringLiteral("high.wav"), HighHz);
    QVERIFY(!low.isEmpty() && !high.isEmpty());
    sink = std::make_unique<NullSinks::ExtraSink>(OwnSink, NullSinks::channelMap());
    QVERIFY(sink->loaded);
}

void TimelineDialogTest::init()
{
    // The cue and its tracks play on the test's own sink, whose monitor the headless run records.
    const QString device = QString::fromLatin1(OwnSink.toLatin1().toHex());
    show.cues = QJsonArray{ QJsonObject{
        { "id", "two-tracks" },
        { "name", "Two tracks" },
        { "mediaPath", low },
        { "durationMs", 4000 },
        { "audioDevice", device },
        { "mediaTracks", QJsonArray{ QJsonObject{ { "id", "{low}" }, { "kind", "audio" }, { "mediaPath", low }, { "audioDevice", device }, { "settings", QJsonObject() } },
                                     QJsonObject{ { "id", "{high}" }, { "kind", "audio" }, { "mediaPath", high }, { "audioDevice", device }, { "settings", QJsonObject() } } } } } };
    show.project.remove("dmxPresets");
    // The show sends its DMX to this machine and its MIDI to the loopback system's output.
    show.project.insert("dmxIO", QJsonObject{ { "outputEnabled", true }, { "localAddress", "127.0.0.1" },
                                              { "sacnTarget", "127.0.0.1" }, { "artnetTarget", "127.0.0.1" },
                                              { "rate", WireRate }, { "stopMode", "Reset" } });
    show.project.insert("midiOutput", QJsonObject{ { "enabled", true }, { "deviceIndex", 0 }, { "deviceName", "Loop Out" } });
    show.selectedIndex = 0;
}

// The edit is made once; both its checks read the show it saved.
const TimelineDialogTest::Edit& TimelineDialogTest::editedShow()
{
    if (edit)
        return *edit;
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
            timeline->setPlayheadMs(DmxMarkerMs);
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
            timeline->setPlayheadMs(MidiMarkerMs);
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
    const QString path = folder.filePath(QStringLiteral("edited.lumorin"));
    edit = Edit{ script.done, draggedFadeMs, show.save(path) ? path : QString() };
    return *edit;
}

void TimelineDialogTest::scriptedEditIsSavedExactly()
{
    const Edit& made = editedShow();
    QCOMPARE(made.steps, 5);
    const qint64 draggedFadeMs = made.fadeInMs;
    QVERIFY(draggedFadeMs > 1000);
    QVERIFY(!made.path.isEmpty());
    const QString path = made.path;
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

// The saved file as a show run without window plays it: the engine with its cue runtime, then
// the DMX and the MIDI runtime, as the program makes them. The runtime clock is read as it
// passes the DMX marker; the loopback output is read every millisecond.
TimelineDialogTest::Run TimelineDialogTest::playHeadless(const QString& path, MidiPlatform::LoopbackMidi& loopback)
{
    Run run;
    Engine engine;
    if (!engine.load(path))
        return run;
    engine.enableCueRuntime();
    auto* dmx = new DmxRuntime(engine);
    auto* midi = new MidiRuntime(engine);
    if (engine.command("select", { { "index", 0 } }) && engine.command("play", {})) {
        const qint64 dmxDue = DmxMarkerMs;
        bool started = false;
        QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired() && !(started && engine.runtime()->runs.empty())) {
            const QJsonArray passes = engine.markerTimelines();
            const qint64 now = engine.outputPosition();
            const double nowS = epochS();
            if (!passes.isEmpty()) {
                started = true;
                const qint64 offset = passes.at(0).toObject().value("offsetMs").toInteger();
                if (run.dmxMarkerDueS < 0 && now >= offset + dmxDue)
                    run.dmxMarkerDueS = nowS - double(now - offset - dmxDue) / 1000.0;
                for (const quint32 message : loopback.takeSent(0))
                    run.midi.append({ message, now - offset });
            }
            QTest::qWait(1);
        }
        run.ended = started && engine.runtime()->runs.empty();
    }
    // MIDI goes first, then DMX with its final packets, as at the end of a show run.
    delete midi;
    delete dmx;
    return run;
}

void TimelineDialogTest::savedShowPlaysHeadless()
{
    if (const QString missing = OwnNetwork::missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const Edit& made = editedShow();
    QCOMPARE(made.steps, 5);
    QVERIFY(!made.path.isEmpty());
    QVERIFY2(made.fadeInMs > 1000, qPrintable(QString::number(made.fadeInMs)));

    const QString file = folder.filePath(QStringLiteral("headless.pcapng"));
    QProcess capture;
    QString reason;
    QVERIFY2(DmxPacketCapture::start(capture, file, reason), qPrintable(reason));
    NullSinks::MonitorRecorder monitor;
    QVERIFY(monitor.start(OwnSink, NullSinks::channelMap()) && monitor.waitConnected(DeadlineMs));
    const auto loopback = std::make_shared<MidiPlatform::LoopbackMidi>();
    loopback->setDevices(false, { { 0, "Loop Out" } });
    MidiPlatform::installPlatformMidi(loopback);
    const Run run = playHeadless(made.path, *loopback);
    MidiPlatform::installPlatformMidi(nullptr);
    QVERIFY(DmxPacketCapture::stop(capture));
    QVERIFY(run.ended);

    // The marker's levels go out on the runtime tick that reaches it, not a packet slot later.
    const QList<DmxPacketCapture::Packet> sacn = DmxPacketCapture::on(DmxPacketCapture::dissect(file), DmxWire::SacnPort);
    const auto carries = [](const DmxPacketCapture::Packet& packet) { return packet.level(10) == 200; };
    const auto first = std::find_if(sacn.begin(), sacn.end(), carries);
    QVERIFY2(first != sacn.end(), "the DMX marker's level never reached the wire");
    QVERIFY(std::all_of(sacn.begin(), first, [](const DmxPacketCapture::Packet& p) { return p.level(10) <= 0; }));
    QCOMPARE(first->universe, 1);
    const double delayMs = (first->timeS - run.dmxMarkerDueS) * 1000.0;
    const QString where = QStringLiteral("DMX marker on the wire %1 ms after the cue reached it (one tick: %2 ms, one packet: %3 ms)")
                              .arg(delayMs, 0, 'f', 1).arg(DmxRuntime::TickMs).arg(1000 / WireRate);
    qInfo().noquote() << where;
    // Two ticks: a loaded machine may hold the due tick back by a few ms; a marker that waits
    // for the next packet slot is up to 200 ms late.
    QVERIFY2(std::abs(delayMs) <= 2 * DmxRuntime::TickMs, qPrintable(where));

    // The MIDI marker's note, and its release after the hold, at or after the marker's time.
    QCOMPARE(run.midi.size(), 2);
    QCOMPARE(run.midi.at(0).first, midiMessage("Note", 1, 64, 127));
    QCOMPARE(run.midi.at(1).first, midiMessage("NoteOff", 1, 64, 0));
    QVERIFY2(run.midi.at(0).second >= MidiMarkerMs, qPrintable(QString::number(run.midi.at(0).second)));
    QVERIFY2(run.midi.at(1).second >= MidiMarkerMs + 200, qPrintable(QString::number(run.midi.at(1).second)));

    // The second track sounds at full level throughout: in each 20 ms window the first tone
    // against the second is the fade's gain. Windows in which the sink ran dry hold neither
    // tone and are left out; the card's clock runs on through them, so the windows after them
    // keep their time.
    const PcmRecording heard = PcmRecording::fromFloat32(monitor.recorded(), 8).only({ 0 });
    const QList<PcmRecording::Range> sound = heard.segments(-60, 100);
    QVERIFY2(!sound.isEmpty() && sound.first().start > 0, "the sink's recording holds no start of the cue");
    const qint64 start = sound.first().start;
    // The cue is heard whole, from its first frame to its last, though it was played at once
    // after the show was opened, while the card was still starting.
    const double heardMs = double(sound.last().end - start) * 1000.0 / PcmRecording::Rate;
    QVERIFY2(std::abs(heardMs - 4000) <= 60, qPrintable(QStringLiteral("%1 ms of the 4000 ms cue heard").arg(heardMs)));
    double fullDb = -200;
    for (qint64 at = start; at + WindowFrames <= heard.frames(); at += WindowFrames)
        fullDb = std::max(fullDb, heard.toneDb({ at, at + WindowFrames }, 0, HighHz));
    QList<QPointF> gains; // ms of sound heard, linear gain
    qint64 silentFrames = 0;
    for (qint64 at = start; at + WindowFrames <= heard.frames(); at += WindowFrames) {
        const PcmRecording::Range window{ at, at + WindowFrames };
        const double otherDb = heard.toneDb(window, 0, HighHz);
        if (otherDb < fullDb - 1)
            silentFrames += WindowFrames;
        else
            gains.append({ double(at + WindowFrames / 2 - start) * 1000.0 / PcmRecording::Rate,
                           PcmRecording::toLinear(heard.toneDb(window, 0, LowHz) - otherDb) });
    }
    // The ramp's own line through the windows between a fifth and nine tenths of full gain:
    // it must rise over the saved fade's length (within a tenth, as the sink's jitter moves
    // windows), and every window of the ramp and of the full level after it keep to that line
    // within 0.5 dB. Where the line begins against the sound is reported.
    double n = 0, st = 0, sg = 0, stt = 0, stg = 0;
    for (const QPointF& point : gains) {
        if (point.y() < 0.2 || point.y() > 0.9)
            continue;
        n += 1;
        st += point.x();
        sg += point.y();
        stt += point.x() * point.x();
        stg += point.x() * point.y();
    }
    // After the fade the first tone stands at the second's level.
    QVERIFY(!gains.isEmpty());
    QVERIFY2(std::abs(PcmRecording::toDb(gains.last().y())) <= 0.5, qPrintable(QString::number(PcmRecording::toDb(gains.last().y()))));
    QVERIFY2(n >= 10, qPrintable(QStringLiteral("fade in not heard: %1 windows of its ramp after the first sound").arg(n)));
    const double slope = (n * stg - st * sg) / (n * stt - st * st);
    const double beginMs = (st - sg / slope) / n;
    const double rampMs = 1.0 / slope;
    // The ramp begins with the sound, to a window's width: the fade runs on the cue's clock.
    QVERIFY2(std::abs(beginMs) <= 30, qPrintable(QStringLiteral("the fade in begins %1 ms after the sound").arg(beginMs)));
    QVERIFY2(std::abs(rampMs - double(made.fadeInMs)) <= 0.1 * double(made.fadeInMs),
             qPrintable(QStringLiteral("heard rising over %1 ms, saved %2 ms").arg(rampMs).arg(made.fadeInMs)));
    double farthestDb = 0;
    for (const QPointF& point : gains) {
        // Around its end the ramp's knee is left out: there a few ms of the sink's jitter are a
        // dB and more.
        const double share = (point.x() - beginMs) / rampMs;
        if (share < 0.2 || (share > 0.95 && share < 1.1) || share > 1.5)
            continue;
        const double offDb = PcmRecording::toDb(point.y()) - PcmRecording::toDb(std::min(share, 1.0));
        QVERIFY2(std::abs(offDb) <= 0.5, qPrintable(QStringLiteral("%1 of the fade: %2 dB off its line").arg(share).arg(offDb)));
        farthestDb = std::max(farthestDb, std::abs(offDb));
    }
    qInfo().noquote() << QStringLiteral("fade in of %1 ms heard rising over %2 ms, at most %3 dB off its line, beginning %4 ms "
                                        "after the sound (%5 ms of the sink silent); MIDI note seen at %6 ms, its release at %7 ms")
                             .arg(made.fadeInMs).arg(rampMs, 0, 'f', 1).arg(farthestDb, 0, 'f', 2).arg(beginMs, 0, 'f', 1)
                             .arg(silentFrames * 1000 / PcmRecording::Rate).arg(run.midi.at(0).second).arg(run.midi.at(1).second);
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
    QCOMPARE(NullSinks::ownStreams(), 0);
    int streamsWhilePlaying = 0;
    const Script script({ [&](QWidget& dialog) {
                             QPushButton* play = byText(dialog, QStringLiteral("▶ / ■"));
                             if (!play)
                                 return false;
                             play->click();
                             return true;
                         },
                          [&](QWidget& dialog) {
                              streamsWhilePlaying = NullSinks::ownStreams();
                              if (streamsWhilePlaying <= 0)
                                  return false;
                              qobject_cast<QDialog*>(&dialog)->reject();
                              return true;
                          } });
    { TimelineDialog dialog(show); }
    QCOMPARE(script.done, 2);
    QVERIFY(streamsWhilePlaying > 0);
    QTRY_COMPARE_WITH_TIMEOUT(NullSinks::ownStreams(), 0, DeadlineMs);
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
    cue.remove("audioDevice"); // its tracks play on the default card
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
