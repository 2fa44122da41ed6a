#include "selfcheck/midi_test.h"

#include "control/midimapper.h"
#include "control/midimessage.h"
#include "control/midisettingswidget.h"
#include "control/miditimeline.h"
#include "platform/midi/loopbackmidiports.h"
#include "selfcheck/selfcheckharness.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace {

quint32 message(const char* type, int channel, int number, int value)
{
    return midiMessage(QString::fromLatin1(type), channel, number, value);
}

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
    if (!mapper.consume(message("Note", 1, 60, 127)).isEmpty())
        return 180;
    mapper.consume(message("Note", 1, 60, 0));
    if (mapper.consume(message("Note", 1, 60, 127)).size() != 1)
        return 181;
    if (!mapper.consume(message("CC", 1, 20, 127)).isEmpty())
        return 182;
    mapper.consume(message("CC", 1, 20, 0));
    if (mapper.consume(message("CC", 1, 20, 127)).size() != 1)
        return 183;
    if (mapper.consume(message("CC", 1, 7, 0)).size() != 2)
        return 184;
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
    if (timeline.advance(150) != QList<quint32>{message("CC", 1, 10, 100)})
        return 187;
    if (timeline.advance(200).size() != 2)
        return 188;
    if (!timeline.stop(true).isEmpty())
        return 188;
    timeline.start(t2, 0);
    timeline.advance(0);
    if (timeline.advance(100).size() != 2)
        return 189;
    if (!timeline.advance(200).isEmpty())
        return 189;
    if (timeline.advance(600).size() != 1)
        return 189;
    timeline.start(t2, 1000);
    if (!timeline.advance(1200).isEmpty())
        return 190;
    return 0;
}

// The marker steps (191 and 192) drive the MIDI marker panel of the timeline editor, which
// this build does not contain. The first of them fails rather than pass unchecked.
int markerDialogSteps()
{
    std::fprintf(stderr, "midi self-test: the timeline editor's MIDI marker panel is not part of this build; "
                         "steps 191-192 cannot run\n");
    std::fflush(stderr);
    return 191;
}

// The settings widget lists the devices of a loopback MIDI system without any, so the check
// never depends on the machine's own ports.
int settingsWidgetStep(const QJsonArray& cues)
{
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

}

int midiSelfTest()
{
    SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinMidiSelfTest"));
    if (const int code = mapperSteps())
        return code;
    if (const int code = timelineSteps())
        return code;
    if (const int code = markerDialogSteps())
        return code;
    return settingsWidgetStep(demoCues());
}
