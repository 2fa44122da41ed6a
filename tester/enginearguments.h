#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The sender engine's argument lists, one per case kind, exactly as the planners put them into a
// case. Each value is one argv entry of its own: media names and folders pass unchanged, whatever
// spaces, quotes, semicolons or leading dashes they hold, because no shell ever reads them.
// "durationSeconds" is the tester's seconds-per-case field at planning time.
namespace EngineArguments {

// The effect chains the quick comparison plays through the video layout.
enum class EffectChain { NeutralBrightness, BrightnessPlus20, ThreeColorFilters };
inline constexpr EffectChain effectChains[] = { EffectChain::NeutralBrightness, EffectChain::BrightnessPlus20,
                                                EffectChain::ThreeColorFilters };
QString chainName(EffectChain chain);
// {"effects":[…]} as compact JSON with sorted keys, the form the engine's "--video-layout" reads.
QString layoutJson(EffectChain chain);

// "--benchmark-media" over the media folder, playing the medium at `index` of the planner's
// media list into an output raster such as "1920x1080". Eight entries.
QStringList decode(const QString& mediaFolder, int index, int durationSeconds, const QString& raster);

struct NdiFormat
{
    int width = 0;
    int height = 0;
    int fps = 0;
};
// NDI sender with embedded audio. Twelve entries.
QStringList ndiWithAudio(NdiFormat format, int durationSeconds);
// NDI sender at 3840x2160 without audio, at the engine's default frame rate. Nine entries.
QStringList ndiAudioDisabled(int durationSeconds);
// UltraStudio output with embedded audio. Six entries.
QStringList hardware(int durationSeconds);

// Raster and rate of a GUI case as the engine reads them, text taken as written.
struct GuiFormat
{
    QString width;
    QString height;
    QString fps;
    // The quick comparison's fixed 1920x1080 at 25.
    static GuiFormat custom();
    // A soak format's item data "width:height:fps"; missing sections are empty.
    static GuiFormat fromSoakData(const QString& data);
};
// Length of a GUI case's run: its seconds (or the field when 0 or less) plus five for start-up,
// kept within 16..14400.
int guiSeconds(int caseSeconds, int durationSeconds);
// "--gui-output-self-test" in the continuous form, playing `medium` in a loop of `loopRangeMs`
// with the three colour filters. Twenty-two entries.
QStringList gui(const QString& medium, int caseSeconds, int durationSeconds, const GuiFormat& format, int loopRangeMs);
// Appended to a case planned for an output route: its output record, and the further records
// only when there are any, each as compact JSON.
QStringList outputRoute(const QJsonObject& output, const QJsonArray& extraOutputs);

// Loop range of a GUI case: the medium's known duration kept within 300 ms and the cap (60 s for a
// soak, 3 s otherwise); 3 s when the duration is not known.
int loopRangeMs(const QHash<QString, qint64>& mediaDurations, const QString& medium, bool soak);
// The medium of the real-GUI case: the first entry that is not a still image; empty when none.
QString guiMedia(const QStringList& mediaFiles);

}
