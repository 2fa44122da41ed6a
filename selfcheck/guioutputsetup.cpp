/*
 * Translates the command line into a show the run can play: one output record, one cue routed to
 * it and a copy of that cue for each extra output. readOptions must come first, since it fills the
 * fields that buildShow and the small queries read; buildShow then changes the engine it is given.
 * Both return 0 or the code of the first problem, and after a failure the setup or the engine may
 * be partly filled, so the caller has to give up.
 */
#include "selfcheck/guioutputsetup.h"

#include "app/commandline.h"
#include "engine/engine.h"
#include "output/audiorouting.h"
#include "output/externalvideo.h"
#include "video/displayidentity.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>
#include <QVariant>

#include <cmath>

namespace {

const QString PrimaryId = QStringLiteral("test-output");

// Accepts a number or its text form. A number with a fraction, such as 2.5, gives the fallback, as
// does a missing value or one of another type.
int integerOf(const QJsonValue& value, int fallback)
{
    if (value.isDouble())
        return value.toInt(fallback);
    if (value.isString())
        return CommandLine::toNumber(value.toString());
    return fallback;
}

// The primary cue's audio mode from its output's channel count.
QString primaryAudioMode(int channels)
{
    // Counts without a layout of their own fall through to stereo: 3, 4, 5 and 7 channels do,
    // while 0 and 1 give mono and 8 or more give 7.1.
    if (channels == 6)
        return QStringLiteral("5.1");
    if (channels < 2)
        return QStringLiteral("Mono");
    if (channels >= 8)
        return QStringLiteral("7.1");
    return QStringLiteral("Stereo");
}

// Going through a variant lets the id be either text or a number in the JSON.
bool monitorResolves(const QJsonObject& record)
{
    return resolveMonitor(record.value(QStringLiteral("monitorId")).toVariant().toString()) != nullptr;
}

// Text that does not parse, or is not an object, gives an empty object and no error, so the cue
// then gets an empty layout.
QJsonObject layoutFrom(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

GuiOutputSetup::GuiOutputSetup(const CommandLine& commandLine)
    : line(commandLine)
{
}

bool GuiOutputSetup::embeddedAudio() const
{
    return output.value(QStringLiteral("embeddedAudio")).toBool(false);
}

bool GuiOutputSetup::isMonitor() const
{
    return output.value(QStringLiteral("kind")).toString() == QStringLiteral("Monitor");
}

// The record used when no output config is given. The channel count is held to 1..8, so 0 becomes
// 1 and 12 becomes 8.
QJsonObject GuiOutputSetup::builtInOutput() const
{
    const int channels = line.number(QStringLiteral("--audio-channels"), QStringLiteral("2"));
    return QJsonObject { { "id", PrimaryId },
                         { "name", "Output test" },
                         { "kind", line.value(QStringLiteral("--kind"), QStringLiteral("NDI")) },
                         { "target", line.value(QStringLiteral("--source-name"), QStringLiteral("Trevask Lumorin GUI Test")) },
                         { "width", line.number(QStringLiteral("--width"), QStringLiteral("1280")) },
                         { "height", line.number(QStringLiteral("--height"), QStringLiteral("720")) },
                         { "fps", line.value(QStringLiteral("--fps"), QStringLiteral("25")) },
                         { "embeddedAudio", line.has(QStringLiteral("--embedded-audio")) },
                         { "audioChannels", qBound(1, channels, 8) } };
}

int GuiOutputSetup::readOptions()
{
    continuous = line.has(QStringLiteral("--continuous"));
    // Held between 3 seconds and 4 hours: 1 becomes 3, and 20000 becomes 14400.
    seconds = qBound(3, line.number(QStringLiteral("--seconds"), QStringLiteral("12")), 14400);
    reportPath = line.value(QStringLiteral("--output-report"), QStringLiteral("build/gui-output.json"));
    effectsTab = line.has(QStringLiteral("--effects-tab"));
    // Anything but a valid JSON array yields an empty one, which means no extra outputs.
    extraOutputs = QJsonDocument::fromJson(line.value(QStringLiteral("--extra-outputs"), QStringLiteral("[]")).toUtf8()).array();
    extraOutputCount = int(extraOutputs.size());
    media = line.value(QStringLiteral("--media"), QString());
    if (media.isEmpty() || !QFileInfo(media).isFile())
        return MissingMedia;

    output = builtInOutput();
    const QString config = line.value(QStringLiteral("--output-config"), QString());
    // A given config replaces the built-in record as a whole, so keys it omits are not filled in
    // from the other options.
    if (!config.isEmpty()) {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(config.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return BadOutputConfig;
        output = document.object();
        // The id is forced whatever the config says, because the cue's routing and the run's frame
        // filter both look for this one.
        output.insert(QStringLiteral("id"), PrimaryId);
    }
    const QString kind = output.value(QStringLiteral("kind")).toString();
    // For NDI the source name option, or its default, also replaces a target given in the config.
    if (kind == QStringLiteral("NDI"))
        output.insert(QStringLiteral("target"), line.value(QStringLiteral("--source-name"), QStringLiteral("Trevask Lumorin GUI Test")));
    if (kind == QStringLiteral("Monitor") && !monitorResolves(output))
        return MonitorNotFound;
    // What remains is an SDI output. A config that already names a modeId is taken as it is, and
    // no device is probed.
    if (kind != QStringLiteral("NDI") && kind != QStringLiteral("Monitor") && !output.contains(QStringLiteral("modeId")))
        return chooseBlackmagicMode();
    return 0;
}

// The first device's first 1920 x 1080 progressive 25 fps mode, found without loading NDI.
int GuiOutputSetup::chooseBlackmagicMode()
{
    const QJsonArray devices = ExternalVideo::probe(false).value(QStringLiteral("blackmagic")).toArray();
    if (devices.isEmpty())
        return NoBlackmagicDevice;
    const QJsonObject device = devices.first().toObject();
    for (const QJsonValue& value : device.value(QStringLiteral("modes")).toArray()) {
        const QJsonObject mode = value.toObject();
        // The rate may be a number or text, hence the detour through a string. The tolerance
        // accepts 25 and 25.005 but rejects 24 and 29.97.
        if (mode.value(QStringLiteral("width")).toInt() != 1920 || mode.value(QStringLiteral("height")).toInt() != 1080
            || !mode.value(QStringLiteral("progressive")).toBool()
            || std::fabs(mode.value(QStringLiteral("fps")).toVariant().toString().toDouble() - 25.0) >= 0.01)
            continue;
        output.insert(QStringLiteral("deviceId"), device.value(QStringLiteral("id")));
        output.insert(QStringLiteral("modeId"), mode.value(QStringLiteral("id")));
        output.insert(QStringLiteral("width"), mode.value(QStringLiteral("width")));
        output.insert(QStringLiteral("height"), mode.value(QStringLiteral("height")));
        return 0;
    }
    return NoBlackmagicMode;
}

// Order matters here: the media become a cue, the cue is edited and put back, and then the extra
// outputs copy it.
int GuiOutputSetup::buildShow(Engine& engine) const
{
    engine.externalAudio = true;
    engine.addMedia({ media });
    const QString audioMedia = line.value(QStringLiteral("--audio-media"), QString());
    if (!audioMedia.isEmpty()) {
        engine.addMedia({ audioMedia });
        // The separate audio file first arrives as a second cue. Linking has to leave a single
        // cue, or the count check below ends the setup.
        engine.linkCues({ 0, 1 });
    }
    if (engine.cues.size() != 1)
        return NotOneCue;

    QJsonArray outputs { output };
    engine.project.insert(QStringLiteral("outputs"), outputs);
    QJsonObject cue = editedCue(engine);
    engine.selectedIndex = 0;
    // Without embedded audio the primary output needs no sound, so the engine starts muted; an
    // extra output may still lift this.
    engine.muted = !embeddedAudio();
    engine.masterDb = -18.0;

    const QString layout = line.value(QStringLiteral("--video-layout"), QString());
    if (!layout.isEmpty())
        cue.insert(QStringLiteral("videoLayout"), layoutFrom(layout.toUtf8()));
    const QString layoutFile = line.value(QStringLiteral("--video-layout-file"), QString());
    if (!layoutFile.isEmpty()) {
        QFile file(layoutFile);
        if (!file.open(QIODevice::ReadOnly))
            return VideoLayoutFileUnreadable;
        // Comes after the inline layout and uses the same key, so the file wins when both are
        // given.
        cue.insert(QStringLiteral("videoLayout"), layoutFrom(file.readAll()));
    }
    // The edited cue must be back in the list before the next call, which reads cue 0 as its
    // template.
    engine.cues.replace(0, cue);
    const int failure = addExtraOutputs(engine, outputs);
    if (failure != 0)
        return failure;
    // The project received its own copy of the array earlier, so the records appended since then
    // reach it through this second insert.
    engine.project.insert(QStringLiteral("outputs"), outputs);
    return 0;
}

// Edits a copy and leaves the engine alone; the caller stores the result. Loop, crossfade and
// range apply to a continuous run, and a value of 0 or less leaves the cue's own setting in place.
QJsonObject GuiOutputSetup::editedCue(const Engine& engine) const
{
    QJsonObject cue = engine.cues.at(0).toObject();
    cue.insert(QStringLiteral("outputId"), PrimaryId);
    if (continuous) {
        cue.insert(QStringLiteral("endAction"), QStringLiteral("Loop"));
        cue.insert(QStringLiteral("loopInfinite"), true);
        const int crossfadeMs = line.number(QStringLiteral("--loop-crossfade-ms"), QStringLiteral("0"));
        if (crossfadeMs > 0) {
            cue.insert(QStringLiteral("loopCrossfadeEnabled"), true);
            cue.insert(QStringLiteral("loopCrossfadeMs"), crossfadeMs);
        }
        const int rangeMs = line.number(QStringLiteral("--loop-range-ms"), QStringLiteral("0"));
        if (rangeMs > 0)
            cue.insert(QStringLiteral("timelineOutMs"), rangeMs);
    }
    // The output record decides first; the command line counts if the record has no usable channel
    // number.
    const int channels = integerOf(output.value(QStringLiteral("audioChannels")),
                                   line.number(QStringLiteral("--audio-channels"), QStringLiteral("2")));
    cue.insert(QStringLiteral("audioMode"), primaryAudioMode(channels));
    return cue;
}

// Each extra output gets a copy of the cue as edited so far; one that embeds audio unmutes.
int GuiOutputSetup::addExtraOutputs(Engine& engine, QJsonArray& outputs) const
{
    const QJsonArray& extras = extraOutputs;
    // Checked before anything is appended, so too many extras leave the cue list and the outputs
    // as they were.
    if (extras.size() > MaximumExtraOutputs)
        return TooManyExtraOutputs;
    const QJsonObject primaryCue = engine.cues.at(0).toObject();
    for (qsizetype i = 0; i < extras.size(); ++i) {
        QJsonObject record = extras.at(i).toObject();
        // Ids follow the position, extra-0, extra-1 and so on, and replace any id in the record,
        // so they cannot collide with the primary output.
        record.insert(QStringLiteral("id"), QStringLiteral("extra-%1").arg(i));
        if (record.value(QStringLiteral("kind")).toString() == QStringLiteral("Monitor") && !monitorResolves(record))
            return MonitorNotFound;
        outputs.append(record);
        QJsonObject copy = primaryCue;
        // A fresh id keeps the copy distinct from the primary cue, whose id it would otherwise
        // share.
        copy.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        copy.insert(QStringLiteral("outputId"), record.value(QStringLiteral("id")));
        copy.insert(QStringLiteral("audioMode"), AudioRouting::exactMode(integerOf(record.value(QStringLiteral("audioChannels")), 2)));
        engine.cues.append(copy);
        // Muting belongs to the engine as a whole, so one extra output with embedded audio is
        // enough to lift it for the show.
        if (record.value(QStringLiteral("embeddedAudio")).toBool(false))
            engine.muted = false;
    }
    return 0;
}
