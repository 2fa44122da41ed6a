/*
 * Fills an engine with a small fixed show: an opening made by linking a video and an audio cue,
 * two plain cues, DMX and MIDI markers, one output and the DMX setup. Everything is written
 * straight into the engine's JSON values, so build() edits copies and has to store them back. The
 * helpers return finished objects and leave the engine alone. build() returns two of the markers
 * it placed, so that the caller can refer to them.
 */
#include "measure/manualdemoshow.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "video/displayidentity.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

namespace ManualDemoShow {

namespace {

constexpr int CueLengthMs = 12000;
const QString MainOutput = QStringLiteral("main");

// A DMX channel set to full for 200 ms, then back; `delayMs` after the marker.
QJsonObject fullChannel(int channel, int delayMs)
{
    return { { "protocol", "sACN" }, { "universe", 101 },     { "channel", channel },  { "channelEnd", channel },
             { "value", 255 },       { "transition", "Cut" }, { "fadeMs", 0 },         { "delayMs", delayMs },
             { "holdMs", 200 },      { "endAction", "Reset" } };
}

QJsonObject dmxMarker(const QString& id, const QString& name, int positionMs, const QJsonArray& actions)
{
    return { { "id", id }, { "name", name }, { "positionMs", positionMs }, { "actions", actions } };
}

QJsonObject midiDemoMarker()
{
    const QJsonObject note{ { "type", "Note" }, { "channel", 1 }, { "number", 60 }, { "value", 127 }, { "delayMs", 0 }, { "holdMs", 200 } };
    return { { "id", "midi-demo" }, { "name", "MIDI / GO" }, { "positionMs", 4500 }, { "actions", QJsonArray{ note } } };
}

// Every track of the opening trimmed and faded alike; the sound tracks dip by 6 dB between 2 s
// and 6 s.
QJsonArray openingTracks(const QJsonArray& tracks)
{
    // The trims leave 11000 ms of the 12000 ms cue, and the two fades take 2500 ms of that.
    const QJsonObject settings{ { "inMs", 500 }, { "outMs", 11500 }, { "fadeInMs", 1000 }, { "fadeOutMs", 1500 }, { "syncMs", 3000 } };
    const QJsonArray gain{ QJsonObject{ { "positionMs", 2000 }, { "db", -6 } }, QJsonObject{ { "positionMs", 6000 }, { "db", 0 } } };
    QJsonArray shaped;
    for (const QJsonValue& value : tracks) {
        // toObject() gives a copy, so the shaped track reaches the result only through the append
        // below.
        QJsonObject track = value.toObject();
        track.insert(QStringLiteral("durationMs"), CueLengthMs);
        track.insert(QStringLiteral("settings"), settings);
        if (track.value(QStringLiteral("kind")).toString() == QLatin1String("audio"))
            track.insert(QStringLiteral("gainMarkers"), gain);
        shaped.append(track);
    }
    return shaped;
}

// The first screen of the desktop, when there is one, is where the main output shows.
QJsonObject mainOutput()
{
    QJsonObject output{ { "id", MainOutput }, { "name", "Main Screen" }, { "kind", "Monitor" },
                        { "width", 1920 },    { "height", 1080 },        { "fps", "50" } };
    const QList<QScreen*> screens = QGuiApplication::screens();
    // first() needs a non-empty list. Without a screen the output simply has no monitorId and no
    // target; its size stays 1920 x 1080 in either case.
    if (!screens.isEmpty()) {
        QScreen* screen = screens.first();
        output.insert(QStringLiteral("monitorId"), monitorIdentity(screen));
        output.insert(QStringLiteral("target"), screen->name());
    }
    return output;
}

QJsonObject dmxSetup(const QString& openingId)
{
    // The second id has to match the "walk" cue that build() appends. The opening's id is passed
    // in because it is read from the cue after linking.
    const QJsonArray triggers{ QJsonObject{ { "address", 20 }, { "cueId", openingId } }, QJsonObject{ { "address", 21 }, { "cueId", "walk" } } };
    return { { "inputEnabled", false },          { "outputEnabled", false },           { "inputProtocol", "sACN" },
             { "inputUniverse", 100 },           { "startAddress", 1 },                { "sacnTarget", "192.168.10.10" },
             { "artnetTarget", "192.168.10.10" }, { "directMappings", triggers } };
}

} // namespace

QJsonObject makeCue(const Engine& engine, const QString& id, const QString& name, const QString& mediaPath)
{
    // Works on a copy, so the inserts below replace inherited values in the new cue without
    // changing the engine's defaults.
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), id);
    cue.insert(QStringLiteral("name"), name);
    cue.insert(QStringLiteral("mediaPath"), mediaPath);
    cue.insert(QStringLiteral("durationMs"), CueLengthMs);
    cue.insert(QStringLiteral("inMs"), 0);
    cue.insert(QStringLiteral("outMs"), CueLengthMs);
    // Emptied so that markers held in the defaults do not carry over into the cue.
    cue.insert(QStringLiteral("markers"), QJsonArray());
    return cue;
}

// The order matters: a cue copies the cue defaults of the moment it is made, and linking works
// on list positions.
Markers build(Engine& engine, const Media& media)
{
    const QJsonObject maGo = dmxMarker(QStringLiteral("ma-go"), QStringLiteral("MA3 / GO"), 2500, { fullChannel(20, 0) });
    // Channel 20 goes to full at 7000 ms and back at 7200; channel 21 waits 2000 ms longer, so it
    // follows at 9000 and 9200.
    const QJsonObject ambient = dmxMarker(QStringLiteral("ambient"), I18n::ui(QStringLiteral("Bühne / Mehrkanal")), 7000,
                                          { fullChannel(20, 0), fullChannel(21, 2000) });
    const QJsonObject midiDemo = midiDemoMarker();

    engine.project.insert(QStringLiteral("name"), I18n::ui(QStringLiteral("Precision / Beispielshow")));
    // Replaces the whole list, which puts these two cues at the positions 0 and 1 that linkCues()
    // is given.
    engine.cues = QJsonArray{ makeCue(engine, QStringLiteral("video"), QStringLiteral("Opening Video"), media.avi),
                              makeCue(engine, QStringLiteral("audio"), QStringLiteral("Opening Audio"), media.wav) };
    engine.linkCues({ 0, 1 });

    // Has to come after linking, since the tracks shaped below are read from the linked cue. This
    // is a copy; the list changes only with the replace() further down.
    QJsonObject opening = engine.cues.at(0).toObject();
    opening.insert(QStringLiteral("name"), QStringLiteral("Show Opening"));
    opening.insert(QStringLiteral("mediaTracks"), openingTracks(opening.value(QStringLiteral("mediaTracks")).toArray()));
    opening.insert(QStringLiteral("midiMarkers"), QJsonArray{ midiDemo });
    // Listens for the same channel 1 and note 60 that the MIDI marker carries, while the input
    // itself is stored as disabled.
    const QJsonObject playMapping{ { "type", "Note" }, { "channel", 1 }, { "number", 60 }, { "action", "play" } };
    engine.project.insert(QStringLiteral("midiInput"), QJsonObject{ { "enabled", false }, { "mappings", QJsonArray{ playMapping } } });
    opening.insert(QStringLiteral("markers"), QJsonArray{ maGo, ambient });
    engine.cues.replace(0, opening);

    engine.cues.append(makeCue(engine, QStringLiteral("walk"), QStringLiteral("Walk-in Musik"), media.wav));
    engine.cues.append(makeCue(engine, QStringLiteral("finale"), QStringLiteral("Finale"), media.avi));
    // The presets are the same two marker objects as in the opening, ids included, but held as
    // separate values: a later edit of one place does not reach the other.
    engine.project.insert(QStringLiteral("dmxPresets"), QJsonArray{ maGo, ambient });
    engine.project.insert(QStringLiteral("dmxDefaults"), QJsonObject{ { "protocol", "sACN" }, { "universe", 101 }, { "channel", 20 } });
    engine.project.insert(QStringLiteral("outputs"), QJsonArray{ mainOutput() });
    // The four cues above were copied from the defaults before this line, so it affects only cues
    // made afterwards.
    engine.defaults.insert(QStringLiteral("outputId"), MainOutput);
    engine.project.insert(QStringLiteral("dmxIO"), dmxSetup(opening.value(QStringLiteral("id")).toString()));
    return { midiDemo, ambient };
}

}
