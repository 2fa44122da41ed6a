/*
 * Turns the tester's inputs into the ordered list of cases to run. plan() picks the videos and
 * lengths, gets the routes from BenchmarkMatrix, and lets a CaseList add the cases: references and
 * routes per video, legacy twins, format sweep, combinations, one soak per route and a final soak.
 * The steps lean on each other: the soak format must be in the routes before combinations are
 * formed, and the arrival clock is set last because it goes over all cases. FocusedPlanCheck reads
 * the name prefixes given here.
 */
#include "tester/profileplanner.h"

#include "engine/mediaformats.h"
#include "tester/enginearguments.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace ProfilePlanner {

namespace {

using BenchmarkMatrix::Route;

const QString ndiKind = QStringLiteral("NDI");
// Equals the Focused profile's route and combination lengths in durationsFor(). FocusedPlanCheck
// looks for a partner of the same length, so these have to change together.
constexpr int legacyTwinSeconds = 120;
constexpr int secondsPerHour = 3600;

// Case lengths in seconds per case group; 0 where the profile plans no such case.
struct Durations
{
    int reference;
    int route;
    int sweep;
    int combination;
    int soak;
    int finalSoak;
};

Durations durationsFor(const Inputs& inputs)
{
    // Smoke wins over the chosen profile. The zeros are not what skips a step: plan() tests the
    // flags itself.
    if (inputs.smoke)
        return { 8, 8, 0, 8, 12, 0 };
    switch (inputs.profile) {
    case Profile::Development:
        return { 60, 300, 60, 300, 900, 900 };
    case Profile::Event:
        // With 8 event hours each soak lasts 8 * 3600 = 28800 s, and there is one per route
        // besides the final one.
        return { 120, 900, 120, 900, inputs.eventHours * secondsPerHour, inputs.eventHours * secondsPerHour };
    case Profile::Focused:
        return { 45, 120, 0, 120, 300, 900 };
    }
    return {};
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

bool isNdi(const QJsonObject& output)
{
    return output.value(QStringLiteral("kind")).toString() == ndiKind;
}

// The NDI routes play at the chosen soak format; a section that is no number gives 0.
void applySoakFormat(QList<Route>& routes, const QString& soakFormat)
{
    // "1920:1080:50" gives width 1920, height 1080 and fps "50"; the rate stays text. A missing
    // section reads as an empty string, so "1920" alone gives height 0.
    const QStringList sections = soakFormat.split(QLatin1Char(':'));
    for (Route& route : routes) {
        if (!isNdi(route.output))
            continue;
        route.output.insert(QStringLiteral("width"), sections.value(0).toInt());
        route.output.insert(QStringLiteral("height"), sections.value(1).toInt());
        route.output.insert(QStringLiteral("fps"), sections.value(2));
    }
}

// Appends the cases of one plan; holds what every case of it shares.
class CaseList
{
public:
    explicit CaseList(const Inputs& inputs)
        : inputs(inputs)
        , form(inputs.form)
    {
        // Set on the list's own copy, so the caller's form keeps its format.
        form.guiFormat = EngineArguments::GuiFormat::fromSoakData(inputs.soakFormat);
    }

    void addReference(const QString& video, int seconds)
    {
        // The position in the full media list, images included, not among the videos: with [a.png,
        // b.mp4] the video b.mp4 has index 1.
        const int index = int(inputs.mediaFiles.indexOf(video));
        QStringList arguments = EngineArguments::decode(form.mediaFolder, index, seconds, QStringLiteral("1920x1080"));
        arguments << QStringLiteral("--gpu-present-only");
        TestCases::add(cases, QStringLiteral("Reference GPU / ") + fileName(video), CaseKind::decode, arguments, false, false);
        cases.last().seconds = seconds;
    }

    // A real-GUI case playing the video on the route's outputs.
    TestCase& addRoute(const QString& video, int seconds, bool soak, const Route& route)
    {
        CustomPlanner::addGuiCase(cases, video, seconds, soak, form);
        // The reference stays valid only until the next case is appended, as the list may then
        // move its elements.
        TestCase& added = cases.last();
        added.name = (soak ? QStringLiteral("Soak / ") : QString()) + route.name + QStringLiteral(" / ") + fileName(video);
        added.output = route.output;
        added.extraOutputs = route.extraOutputs;
        added.receiver = isNdi(route.output);
        added.audio = route.output.value(QStringLiteral("embeddedAudio")).toBool(false);
        added.args << EngineArguments::outputRoute(route.output, route.extraOutputs);
        return added;
    }

    // The NDI route measured once more under the pacing clock the older engines used.
    void addLegacyTwin(const QString& video, const Route& route)
    {
        TestCase& twin = addRoute(video, legacyTwinSeconds, false, route);
        twin.presentationClock = QStringLiteral("cadence-slot");
        // The prefix marks the twin: useArrivalClockBesideTwins() and FocusedPlanCheck find it by
        // name.
        twin.name = legacyTwinPrefix + twin.name;
    }

    // With the legacy controls every case but the twins runs on the arrival clock.
    void useArrivalClockBesideTwins()
    {
        for (TestCase& testCase : cases) {
            if (!testCase.name.startsWith(legacyTwinPrefix))
                testCase.presentationClock = QStringLiteral("arrival");
        }
    }

    QList<TestCase> cases;

private:
    const Inputs& inputs;
    PlanInputs form;
};

QJsonObject unavailable(const char* kind, const char* reason)
{
    return { { QStringLiteral("kind"), QString::fromUtf8(kind) }, { QStringLiteral("reason"), QString::fromUtf8(reason) } };
}

void addFinalSoak(CaseList& list, const Inputs& inputs, const QString& reference, int seconds, const QList<Route>& routes,
                  const QList<Route>& combinations)
{
    // Event and Development soak the last combination and skip this step when there is none;
    // Focused falls back to the first route.
    if (inputs.profile != Profile::Focused) {
        if (!combinations.isEmpty())
            list.addRoute(reference, seconds, true, combinations.last());
        return;
    }
    if (routes.isEmpty())
        return;
    TestCase& soak = list.addRoute(reference, seconds, true, combinations.isEmpty() ? routes.first() : combinations.last());
    // Replaces the "Soak / " name, so FocusedPlanCheck expects 900 s rather than 300 s.
    soak.name = qualificationPrefix + QStringLiteral("all current outputs / ") + fileName(reference);
}

} // namespace

QStringList referenceVideos(const QStringList& mediaFiles)
{
    QStringList videos;
    std::copy_if(mediaFiles.cbegin(), mediaFiles.cend(), std::back_inserter(videos),
                 [](const QString& path) { return !MediaFormats::isImage(path); });
    return videos;
}

QString soakReference(const QStringList& references, const QString& choice)
{
    if (references.contains(choice))
        return choice;
    return references.value(0);
}

bool plan(const Inputs& inputs, Plan& result)
{
    QStringList references = referenceVideos(inputs.mediaFiles);
    // Without a video nothing is planned, and the caller's result stays untouched.
    if (references.isEmpty())
        return false;
    const QString reference = soakReference(references, inputs.referenceChoice);
    const bool focused = inputs.profile == Profile::Focused;
    const bool legacy = focused && inputs.legacyPacingOption;
    if (focused)
        references = { reference };
    const Durations durations = durationsFor(inputs);

    Plan plan;
    QList<Route> routes = BenchmarkMatrix::paths(inputs.screens, inputs.inventory, plan.unavailableOutputs);
    applySoakFormat(routes, inputs.soakFormat);
    const QList<Route> combinations = BenchmarkMatrix::combinations(routes);
    CaseList list(inputs);
    // Two videos and three routes give 2 * (1 + 3) = 8 cases here; the later steps use the chosen
    // reference alone.
    for (const QString& video : references) {
        list.addReference(video, durations.reference);
        for (const Route& route : routes)
            list.addRoute(video, durations.route, false, route);
    }
    if (legacy) {
        for (const QList<Route>* group : std::initializer_list<const QList<Route>*> { &routes, &combinations }) {
            for (const Route& route : *group) {
                if (isNdi(route.output))
                    list.addLegacyTwin(reference, route);
            }
        }
    }
    // Noted whatever the profile, even when no format sweep is planned.
    if (!inputs.largeMemory) {
        plan.unavailableOutputs.append(
            unavailable("NDI 8K experimental", "Not attempted with less than 24 GiB RAM; decoder/source tests remain separate"));
    }
    if (focused) {
        plan.unavailableOutputs.append(
            unavailable("Format sweep", "Not scheduled in Focused validation; use Event or Development for the full format matrix"));
    } else if (!inputs.smoke) {
        for (const Route& mode : BenchmarkMatrix::modes(routes, inputs.inventory, inputs.largeMemory))
            list.addRoute(reference, durations.sweep, false, mode);
    }
    // The smoke run drives one combination only, briefly.
    const QList<Route> measured = inputs.smoke ? combinations.mid(0, 1) : combinations;
    for (const Route& combination : measured)
        list.addRoute(reference, durations.combination, false, combination);
    for (const Route& route : routes)
        list.addRoute(reference, durations.soak, true, route);
    if (!inputs.smoke)
        addFinalSoak(list, inputs, reference, durations.finalSoak, routes, combinations);
    // Has to follow the last addition, since a case added later would keep the clock it was
    // created with.
    if (legacy)
        list.useArrivalClockBesideTwins();
    plan.cases = std::move(list.cases);
    result = std::move(plan);
    return true;
}

}
