/*
 * Builds the argument lists that start the engines, along with the effect layouts and time values
 * that go into them. The functions keep no state and check no media: planners pass in the form's
 * values and get back a list in which an option's value follows directly as the next entry. Run
 * lengths are treated by kind: decode takes the seconds as they are, in milliseconds, whereas
 * output and GUI runs add start-up time and keep to a minimum.
 */
#include "tester/enginearguments.h"

#include "engine/mediaformats.h"

#include <QJsonDocument>

#include <algorithm>

namespace EngineArguments {

namespace {

constexpr int guiSecondsMinimum = 16;
constexpr int guiSecondsMaximum = 14400;
constexpr int startupSeconds = 5;
constexpr int loopRangeMinimumMs = 300;
constexpr int loopRangeCapMs = 3000;
constexpr int soakLoopRangeCapMs = 60000;

// QJsonObject sorts its keys, so the order written here does not show in the output: brightness at
// 20 becomes {"brightnessPct":20,"schemaVersion":2,"type":"brightness"}.
QJsonObject effect(const QString& type, const QString& percentKey, int percent)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("schemaVersion"), 2 }, { percentKey, percent } };
}

// Unlike object keys, the entries of the array keep their order, so the filters reach the engine
// as listed. The neutral chain still holds one effect, at 0 percent, and is not an empty list.
QJsonArray chainEffects(EffectChain chain)
{
    const QString brightness = QStringLiteral("brightness");
    const QString brightnessPct = QStringLiteral("brightnessPct");
    // Without a default label, compilers can warn when a new chain is not handled here;
    // chainName() needs the same addition.
    switch (chain) {
    case EffectChain::NeutralBrightness:
        return { effect(brightness, brightnessPct, 0) };
    case EffectChain::BrightnessPlus20:
        return { effect(brightness, brightnessPct, 20) };
    case EffectChain::ThreeColorFilters:
        return { effect(brightness, brightnessPct, 20), effect(QStringLiteral("contrast"), QStringLiteral("contrastPct"), 15),
                 effect(QStringLiteral("saturation"), QStringLiteral("saturationPct"), 120) };
    }
    return {};
}

QString compact(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QString number(qint64 value)
{
    return QString::number(value);
}

// The NDI and hardware runs get five seconds beyond the case for the engines' start.
int outputSeconds(int durationSeconds, int minimum)
{
    // A field of 8 s gives 13, which the NDI minimum of 16 raises to 16 and the hardware minimum
    // of 12 leaves at 13.
    return std::max(minimum, durationSeconds + startupSeconds);
}

} // namespace

QString chainName(EffectChain chain)
{
    switch (chain) {
    case EffectChain::NeutralBrightness:
        return QStringLiteral("neutral brightness");
    case EffectChain::BrightnessPlus20:
        return QStringLiteral("brightness +20%");
    case EffectChain::ThreeColorFilters:
        return QStringLiteral("3 color filters");
    }
    return {};
}

QString layoutJson(EffectChain chain)
{
    return compact(QJsonDocument(QJsonObject { { QStringLiteral("effects"), chainEffects(chain) } }));
}

QStringList decode(const QString& mediaFolder, int index, int durationSeconds, const QString& raster)
{
    // The seconds are widened before the multiplication, which would overflow an int above
    // 2,147,483 s. No start-up time is added: 8 becomes 8000.
    return { QStringLiteral("--benchmark-media"), mediaFolder, QStringLiteral("--source-index"), number(index),
             QStringLiteral("--duration-ms"), number(qint64(durationSeconds) * 1000), QStringLiteral("--output-raster"),
             raster };
}

QStringList ndiWithAudio(NdiFormat format, int durationSeconds)
{
    return { QStringLiteral("--output-test"), QStringLiteral("--kind"), QStringLiteral("NDI"), QStringLiteral("--width"),
             number(format.width), QStringLiteral("--height"), number(format.height), QStringLiteral("--fps"),
             number(format.fps), QStringLiteral("--seconds"), number(outputSeconds(durationSeconds, 16)),
             QStringLiteral("--embedded-audio") };
}

QStringList ndiAudioDisabled(int durationSeconds)
{
    return { QStringLiteral("--output-test"), QStringLiteral("--kind"), QStringLiteral("NDI"), QStringLiteral("--width"),
             QStringLiteral("3840"), QStringLiteral("--height"), QStringLiteral("2160"), QStringLiteral("--seconds"),
             number(outputSeconds(durationSeconds, 16)) };
}

QStringList hardware(int durationSeconds)
{
    return { QStringLiteral("--output-test"), QStringLiteral("--kind"), QStringLiteral("UltraStudio"),
             QStringLiteral("--seconds"), number(outputSeconds(durationSeconds, 12)), QStringLiteral("--embedded-audio") };
}

GuiFormat GuiFormat::custom()
{
    return { QStringLiteral("1920"), QStringLiteral("1080"), QStringLiteral("25") };
}

GuiFormat GuiFormat::fromSoakData(const QString& data)
{
    // value() returns an empty string past the end, so "3840:2160" leaves the rate empty instead
    // of failing; sections after the third are ignored. Nothing checks that the texts are numbers.
    const QStringList sections = data.split(QLatin1Char(':'));
    return { sections.value(0), sections.value(1), sections.value(2) };
}

int guiSeconds(int caseSeconds, int durationSeconds)
{
    // The case's own seconds win when above 0. A case of 0 with a field of 8 gives 13 and is
    // raised to 16; 60 gives 65; from 14395 upwards the result stays at 14400, four hours.
    const int seconds = (caseSeconds > 0 ? caseSeconds : durationSeconds) + startupSeconds;
    return std::clamp(seconds, guiSecondsMinimum, guiSecondsMaximum);
}

QStringList gui(const QString& medium, int caseSeconds, int durationSeconds, const GuiFormat& format, int loopRangeMs)
{
    // The loop range goes in unchanged, so its limits hold only if the caller took it from
    // loopRangeMs(), as addGuiCase() does.
    return { QStringLiteral("--gui-output-self-test"), QStringLiteral("--gpu-video"), QStringLiteral("--continuous"),
             QStringLiteral("--effects-tab"), QStringLiteral("--seconds"), number(guiSeconds(caseSeconds, durationSeconds)),
             QStringLiteral("--width"), format.width, QStringLiteral("--height"), format.height, QStringLiteral("--fps"),
             format.fps, QStringLiteral("--audio-channels"), QStringLiteral("8"), QStringLiteral("--loop-crossfade-ms"),
             QStringLiteral("200"), QStringLiteral("--loop-range-ms"), number(loopRangeMs), QStringLiteral("--media"),
             medium, QStringLiteral("--video-layout"), layoutJson(EffectChain::ThreeColorFilters) };
}

QStringList outputRoute(const QJsonObject& output, const QJsonArray& extraOutputs)
{
    QStringList arguments { QStringLiteral("--output-config"), compact(QJsonDocument(output)) };
    // With no further records the option itself is left out, rather than passed with an empty
    // array.
    if (!extraOutputs.isEmpty())
        arguments << QStringLiteral("--extra-outputs") << compact(QJsonDocument(extraOutputs));
    return arguments;
}

int loopRangeMs(const QHash<QString, qint64>& mediaDurations, const QString& medium, bool soak)
{
    const auto found = mediaDurations.constFind(medium);
    if (found == mediaDurations.constEnd())
        return loopRangeCapMs;
    const qint64 cap = soak ? soakLoopRangeCapMs : loopRangeCapMs;
    // Clamped as 64-bit before narrowing, so a very long medium cannot wrap around. 45 s becomes
    // 3000 ms, or 45000 for a soak; a clip of 100 ms is raised to 300.
    return int(std::clamp<qint64>(found.value(), loopRangeMinimumMs, cap));
}

QString guiMedia(const QStringList& mediaFiles)
{
    // The first match follows the list's order, which findMedia() makes alphabetical. plan() reads
    // an empty result as a sign to leave the GUI case out.
    const auto found = std::find_if(mediaFiles.cbegin(), mediaFiles.cend(),
                                    [](const QString& path) { return !MediaFormats::isImage(path); });
    return found == mediaFiles.cend() ? QString() : *found;
}

}
