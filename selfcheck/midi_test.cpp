/*
 * Checks MIDI control in four stages that run in order, the first non-zero code ending the test.
 * The mapper is fed packed messages and the timeline is given its times as arguments, so neither
 * stage waits on a real clock. The marker stage runs an engine, timeline and panel around a modal
 * editor that a timer answers, and the last stage builds the settings widget on a loopback MIDI
 * system.
 */
#include "selfcheck/midi_test.h"

#include "control/midimapper.h"
#include "control/midimessage.h"
#include "control/midisettingswidget.h"
#include "control/miditimeline.h"
#include "engine/engine.h"
#include "platform/midi/loopbackmidiports.h"
#include "selfcheck/selfcheckharness.h"
#include "timeline/midimarkerpanel.h"
#include "timeline/multitimeline.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>


namespace {

quint32 message(const char* type, int channel, int number, int value)
{
    return midiMessage(QString::fromLatin1(type), channel, number, value);
}

// Every mapping listens on channel 1 and carries the same cue id, which lets the first step check
// that a command passes the id on.
QJsonObject mapping(const char* type, int number, const char* action)
{
    return QJsonObject{
        {QStringLiteral("type"), QString::fromLatin1(type)},
        {QStringLiteral("channel"), 1},
        {QStringLiteral("number"), number},
        {QStringLiteral("action"), QString::fromLatin1(action)},
        {QStringLiteral("cueId"), QStringLiteral("stable-id")},
    };
}

QJsonObject markerAction(const char* type, int number, int delayMs, int holdMs)
{
    return QJsonObject{
        {QStringLiteral("type"), QString::fromLatin1(type)},
        {QStringLiteral("channel"), 1},
        {QStringLiteral("number"), number},
        {QStringLiteral("value"), 100},
        {QStringLiteral("delayMs"), delayMs},
        {QStringLiteral("holdMs"), holdMs},
    };
}

QJsonArray markerList(const QJsonObject& first, const QJsonObject& second)
{
    return QJsonArray{QJsonObject{{QStringLiteral("positionMs"), 0}, {QStringLiteral("actions"), QJsonArray{first, second}}}};
}

int mapperSteps()
{
    MidiMapper mapper;
    mapper.config = QJsonObject{
        {QStringLiteral("triggerOn"), 64},
        {QStringLiteral("triggerOff"), 0},
        {QStringLiteral("mappings"),
         QJsonArray{mapping("Note", 60, "playCue"), mapping("CC", 20, "stop"), mapping("CC", 7, "master"),
                    mapping("PC", 5, "select")}},
    };
    const QList<MidiCommand> first = mapper.consume(message("Note", 1, 60, 127));
    if (first.size() != 1 || first.first().cueId != QLatin1String("stable-id"))
        return 180;
    // The note is still held from the previous message, so a repeat yields nothing until a value
    // of 0 has released it.
    if (!mapper.consume(message("Note", 1, 60, 127)).isEmpty())
        return 180;
    mapper.consume(message("Note", 1, 60, 0));
    if (mapper.consume(message("Note", 1, 60, 127)).size() != 1)
        return 181;
    // A controller's first value does not fire even at 127; it must be seen low before a rise to
    // 127 counts.
    if (!mapper.consume(message("CC", 1, 20, 127)).isEmpty())
        return 182;
    mapper.consume(message("CC", 1, 20, 0));
    if (mapper.consume(message("CC", 1, 20, 127)).size() != 1)
        return 183;
    // The master mapping answers one controller value with two commands, even at value 0.
    if (mapper.consume(message("CC", 1, 7, 0)).size() != 2)
        return 184;
    // A program change fires with value 0, so the trigger threshold of 64 does not apply to it.
    if (mapper.consume(message("PC", 1, 5, 0)).size() != 1)
        return 184;
    if (!mapper.consume(message("Note", 2, 60, 127)).isEmpty())
        return 185;
    return 0;
}

int timelineSteps()
{
    const QJsonArray t1 = markerList(markerAction("Note", 60, 0, 200), markerAction("CC", 10, 100, 100));
    const QJsonArray t2 = markerList(markerAction("Note", 60, 0, 200), markerAction("Note", 60, 100, 500));
    MidiTimeline timeline;
    timeline.start(t1, 0);
    if (timeline.advance(0) != QList<quint32>{message("Note", 1, 60, 100)})
        return 186;
    // The controller was due at 100; advancing straight to 150 still delivers it, while the note's
    // release waits for 200.
    if (timeline.advance(150) != QList<quint32>{message("CC", 1, 10, 100)})
        return 187;
    // Both holds end here: 0 + 200 for the note and 100 + 100 for the controller. Nothing is left
    // held, so stop() has nothing to send.
    if (timeline.advance(200).size() != 2)
        return 188;
    if (!timeline.stop(true).isEmpty())
        return 188;
    timeline.start(t2, 0);
    timeline.advance(0);
    // The second action strikes the same note at 100 while the first still holds it until 200. Two
    // messages are expected at 100, none at 200 because the first action's release no longer
    // applies, and one at 100 + 500 = 600.
    if (timeline.advance(100).size() != 2)
        return 189;
    if (!timeline.advance(200).isEmpty())
        return 189;
    if (timeline.advance(600).size() != 1)
        return 189;
    // Started at 1000, the marker at 0 and both its actions, the last ending at 600, lie in the
    // past and must not be sent afterwards.
    timeline.start(t2, 1000);
    if (!timeline.advance(1200).isEmpty())
        return 190;
    return 0;
}

QJsonArray demoCues()
{
    return QJsonArray{QJsonObject{
        {QStringLiteral("id"), QStringLiteral("demo")},
        {QStringLiteral("name"), QStringLiteral("MIDI Demo")},
        {QStringLiteral("mediaPath"), QString()},
        {QStringLiteral("durationMs"), 1000},
        {QStringLiteral("mediaTracks"), QJsonArray()},
    }};
}

// The marker steps: the panel of the timeline editor places a marker at the playhead through the
// MIDI marker editor, answered as an operator names it and saves the new row unchanged.
int markerDialogSteps(const QJsonArray& cues)
{
    Engine engine;
    engine.cues = cues;
    engine.selectedIndex = 0;
    MultiTimeline timeline(engine);
    timeline.setPlayheadMs(450);
    MidiMarkerPanel panel(engine, timeline);
    int code = 0;
    QTimer answer;
    answer.setSingleShot(true);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // Not shown yet: recorded as a failure; the editor is still closed once it shows.
            code = 191;
            answer.start(100);
            return;
        }
        if (code) {
            dialog->reject();
            return;
        }
        if (auto* name = dialog->findChild<QLineEdit*>())
            name->setText(QStringLiteral("MIDI GO"));
        dialog->grab().save(QStringLiteral("midi-marker-check.png"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QAbstractButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        if (save)
            save->click();
        else
            dialog->reject();
    });
    // The timer has to run before the editor opens, because the call below does not return until
    // the modal editor is closed.
    answer.start(100);
    panel.addAtPlayhead();
    if (code)
        return code;
    const QJsonArray markers = engine.cues.at(0).toObject().value(QStringLiteral("midiMarkers")).toArray();
    return markers.size() == 1 && markers.at(0).toObject().value(QStringLiteral("positionMs")).toInteger() == 450 ? 0 : 192;
}

// The settings widget lists the devices of a loopback MIDI system without any, so the check
// never depends on the machine's own ports.
int settingsWidgetStep(const QJsonArray& cues)
{
    // Installed before the widget is built and taken out only after the inner scope has destroyed
    // it, so the widget never outlives the system it lists.
    MidiPlatform::installPlatformMidi(std::make_shared<MidiPlatform::LoopbackMidi>());
    int code = 0;
    {
        MidiSettingsWidget widget(QJsonObject(), QJsonObject(), cues);
        widget.resize(950, 650);
        if (!widget.validation().isEmpty())
            code = 193;
        else
            widget.grab().save(QStringLiteral("midi-settings-check.png"));
    }
    MidiPlatform::installPlatformMidi(nullptr);
    return code;
}


}

int midiSelfTest()
{
    // Declared first so that it stays in force until the last stage has returned.
    SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinMidiSelfTest"));
    if (const int code = mapperSteps())
        return code;
    if (const int code = timelineSteps())
        return code;
    if (const int code = markerDialogSteps(demoCues()))
        return code;
    return settingsWidgetStep(demoCues());
}
